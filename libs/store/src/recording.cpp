#include "ostrel/store/recording.hpp"

#include <array>

namespace ostrel::store {
namespace {

constexpr std::array<std::string_view, 5> status_texts{"recording", "recovering", "finalizing", "ready", "failed"};

json::Value or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

std::string_view status_text(RecordingStatus status) { return status_texts[static_cast<std::size_t>(status)]; }

RecordingStatus parse_status(std::string_view text) {
  for (std::size_t i = 0; i < status_texts.size(); ++i)
    if (status_texts[i] == text) return static_cast<RecordingStatus>(i);
  return RecordingStatus::Ready;
}

json::Value TrackRow::to_json() const {
  json::Value v = json::Value::object();
  v["source"] = source;
  v["path"] = path;
  v["sampleRate"] = sample_rate;
  v["samples"] = samples;
  return v;
}

json::Value Recording::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["title"] = title;
  v["mode"] = mode;
  v["status"] = status_text(status);
  v["startedAt"] = started_at;
  v["endedAt"] = ended_at ? json::Value(*ended_at) : json::Value(nullptr);
  v["durationMs"] = duration_ms;
  v["dir"] = dir;
  v["mixedPath"] = or_null(mixed_path);
  v["sizeBytes"] = size_bytes;
  v["error"] = or_null(error);
  json::Value list = json::Value::array();
  for (const auto& t : tracks) list.push_back(t.to_json());
  v["tracks"] = std::move(list);
  v["folderId"] = or_null(folder_id);
  return v;
}

json::Value to_json(const std::vector<Recording>& recordings) {
  json::Value list = json::Value::array();
  for (const auto& r : recordings) list.push_back(r.to_json());
  return list;
}

}  // namespace ostrel::store
