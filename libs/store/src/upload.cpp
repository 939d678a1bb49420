#include "ostrel/store/upload.hpp"

#include <fmt/format.h>

#include <array>

namespace ostrel::store {
namespace {

constexpr std::array<std::string_view, 6> state_texts{"pending", "uploading", "processing",
                                                      "done",    "failed",    "cancelled"};

json::Value or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

std::string_view state_text(UploadState state) { return state_texts[static_cast<std::size_t>(state)]; }

UploadState parse_state(std::string_view text) {
  for (std::size_t i = 0; i < state_texts.size(); ++i)
    if (state_texts[i] == text) return static_cast<UploadState>(i);
  return UploadState::Pending;
}

json::Value UploadTask::to_json() const {
  json::Value v = json::Value::object();
  v["recordingId"] = recording_id;
  v["state"] = state_text(state);
  v["progress"] = progress;
  v["remoteFileId"] = or_null(remote_file_id);
  v["attempts"] = attempts;
  v["lastError"] = or_null(last_error);
  v["updatedAt"] = updated_at;
  return v;
}

json::Value to_json(const std::vector<UploadTask>& tasks) {
  json::Value list = json::Value::array();
  for (const auto& t : tasks) list.push_back(t.to_json());
  return list;
}

}  // namespace ostrel::store

namespace ostrel::json {

std::expected<store::UploadState, Error> Decode<store::UploadState>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(detail::type_error(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < store::state_texts.size(); ++i)
    if (store::state_texts[i] == text) return static_cast<store::UploadState>(i);
  return std::unexpected(Error{fmt::format("unknown variant `{}`, expected one of `{}`", text,
                                           fmt::join(store::state_texts, "`, `"))});
}

}  // namespace ostrel::json
