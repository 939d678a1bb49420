/*
 * Converts recording statuses to their stored texts and back, and writes recordings as JSON with
 * their tracks as a nested array. Both conversions use one text table indexed by the enum's
 * numeric value, so its order must match the order of the enumerators.
 */
#include "ostrel/store/recording.hpp"

#include <array>

namespace ostrel::store {
namespace {

constexpr std::array<std::string_view, 5> status_texts{"recording", "recovering", "finalizing", "ready", "failed"};

}  // namespace

// There is no range check, so the status must be one of those the table covers.
std::string_view status_text(RecordingStatus status) { return status_texts[static_cast<std::size_t>(status)]; }

RecordingStatus parse_status(std::string_view text) {
  for (std::size_t i = 0; i < status_texts.size(); ++i)
    if (status_texts[i] == text) return static_cast<RecordingStatus>(i);
  // Unknown text is not refused but reads as Ready, also when row_to_recording meets it in the
  // database.
  return RecordingStatus::Ready;
}

void TrackRow::write_json(json::Writer& w) const {
  w.begin_object()
      .member("source", source)
      .member("path", path)
      .member("sampleRate", sample_rate)
      .member("samples", samples)
      .end_object();
}

void Recording::write_json(json::Writer& w) const {
  w.begin_object()
      .member("id", id)
      .member("title", title)
      .member("mode", mode)
      .member("status", status_text(status))
      .member("startedAt", started_at)
      .member("endedAt", ended_at)
      .member("durationMs", duration_ms)
      .member("dir", dir)
      .member("mixedPath", mixed_path)
      .member("sizeBytes", size_bytes)
      .member("error", error)
      .key("tracks")
      .begin_array();
  for (const auto& t : tracks) t.write_json(w);
  w.end_array().member("folderId", folder_id).end_object();
}

}  // namespace ostrel::store
