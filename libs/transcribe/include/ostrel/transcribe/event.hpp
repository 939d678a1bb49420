// What a live transcriber reports: one tagged JSON object per event, "type" first.
#pragma once

#include "ostrel/audio/types.hpp"
#include "ostrel/base/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::transcribe {

enum class TranscriberStatus : std::uint8_t { Connecting = 0, Ready = 1, Reconnecting = 2, Closed = 3 };

struct Partial {
  audio::SourceKind source;
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};
struct Final {
  audio::SourceKind source;
  std::string segment_id;
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::optional<std::string> lang;
};
struct Progress {
  float ratio = 0;
};
struct Status {
  TranscriberStatus status;
};
struct ErrorEvent {
  std::string code;
  std::string message;
};
struct Done {};

using TranscriptEvent = std::variant<Partial, Final, Progress, Status, ErrorEvent, Done>;

json::Value to_json(const TranscriptEvent& event);

// Receives every event of one transcriber; callable from any thread.
using TranscriptSink = std::function<void(TranscriptEvent)>;

}  // namespace ostrel::transcribe
