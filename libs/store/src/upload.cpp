/*
 * Converts upload states between the enum and the texts kept in the database and in JSON, and
 * writes an upload task as a JSON object. One table serves both directions, by position. The two
 * readers differ on an unknown text: parse_state falls back to Pending, so a row still loads,
 * while the JSON decoder refuses it with an error.
 */
#include "ostrel/store/upload.hpp"

#include <fmt/format.h>

#include <array>

namespace ostrel::store {
namespace {

// The order must follow the values of UploadState: "uploading" stands at index 1 because that is
// its enum value.
constexpr std::array<std::string_view, 6> state_texts{"pending", "uploading", "processing",
                                                      "done",    "failed",    "cancelled"};

}  // namespace

std::string_view state_text(UploadState state) { return state_texts[static_cast<std::size_t>(state)]; }

UploadState parse_state(std::string_view text) {
  for (std::size_t i = 0; i < state_texts.size(); ++i)
    if (state_texts[i] == text) return static_cast<UploadState>(i);
  return UploadState::Pending;
}

void UploadTask::write_json(json::Writer& w) const {
  w.begin_object()
      .member("recordingId", recording_id)
      .member("state", state_text(state))
      .member("progress", progress)
      .member("remoteFileId", remote_file_id)
      .member("attempts", attempts)
      .member("lastError", last_error)
      .member("updatedAt", updated_at)
      .end_object();
}

}  // namespace ostrel::store

namespace ostrel::json {

std::expected<store::UploadState, Error> Decode<store::UploadState>::read(const Value& v) {
  // Tested first because get_ref throws on a value of another type.
  if (!v.is_string()) return std::unexpected(detail::type_error(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < store::state_texts.size(); ++i)
    if (store::state_texts[i] == text) return static_cast<store::UploadState>(i);
  return std::unexpected(
      Error{fmt::format("unknown variant `{}`, expected one of `{}`", text, fmt::join(store::state_texts, "`, `"))});
}

}  // namespace ostrel::json
