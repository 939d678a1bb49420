// Recording rows of the global database and their JSON form.
#pragma once

#include "ostrel/base/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::store {

enum class RecordingStatus { Recording, Recovering, Finalizing, Ready, Failed };

std::string_view status_text(RecordingStatus status);
// Exactly the five texts, case-sensitive; anything else reads as Ready.
RecordingStatus parse_status(std::string_view text);

struct TrackRow {
  std::string source;  // "mic" or "system"
  std::string path;
  std::uint32_t sample_rate = 16000;
  std::uint64_t samples = 0;

  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
  bool operator==(const TrackRow&) const = default;
};

struct Recording {
  std::string id;
  std::string title;
  std::string mode;  // "mic", "system", "both" or "import", as stored
  RecordingStatus status = RecordingStatus::Recording;
  std::int64_t started_at = 0;  // Unix ms
  std::optional<std::int64_t> ended_at;
  std::uint64_t duration_ms = 0;
  std::string dir;
  std::optional<std::string> mixed_path;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> error;
  std::vector<TrackRow> tracks;  // ordered by source
  std::optional<std::string> folder_id;

  // Every member, in the order the web application expects; absent values are null.
  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
};

struct NewRecording {
  std::string id;
  std::string title;
  std::string mode;
  std::int64_t started_at = 0;  // Unix ms
  std::string dir;
};

// The end data that completes a recording.
struct FinishRecording {
  std::int64_t ended_at = 0;  // Unix ms
  std::uint64_t duration_ms = 0;
  std::optional<std::string> mixed_path;
  std::uint64_t size_bytes = 0;
  std::vector<TrackRow> tracks;
};

}  // namespace ostrel::store
