/*
 * Turns each transcript event into a JSON object whose "type" names the event. std::visit picks
 * the Writer overload for the held alternative, and that overload fills the object in the order
 * the keys are to appear.
 */
#include "ostrel/transcribe/event.hpp"

#include <array>

namespace ostrel::transcribe {
namespace {

// An absent value becomes an explicit null, so the key is present in every "final" event.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

std::string_view status_text(TranscriberStatus status) {
  // Indexed by the enum's value, so the order must follow TranscriberStatus: Reconnecting is 2 and
  // gives "reconnecting".
  static constexpr std::array<std::string_view, 4> texts{"connecting", "ready", "reconnecting", "closed"};
  return texts[static_cast<std::size_t>(status)];
}

struct Writer {
  json::Value out;

  void operator()(const Partial& e) {
    out["type"] = "partial";
    out["source"] = audio::to_json(e.source);
    out["text"] = e.text;
    out["startMs"] = e.start_ms;
    out["endMs"] = e.end_ms;
  }
  void operator()(const Final& e) {
    out["type"] = "final";
    out["source"] = audio::to_json(e.source);
    out["segmentId"] = e.segment_id;
    out["text"] = e.text;
    out["startMs"] = e.start_ms;
    out["endMs"] = e.end_ms;
    out["speaker"] = optional_text(e.speaker);
    out["lang"] = optional_text(e.lang);
  }
  void operator()(const Progress& e) {
    out["type"] = "progress";
    out["ratio"] = e.ratio;
  }
  void operator()(const Status& e) {
    out["type"] = "status";
    out["status"] = std::string(status_text(e.status));
  }
  void operator()(const ErrorEvent& e) {
    out["type"] = "error";
    out["code"] = e.code;
    out["message"] = e.message;
  }
  void operator()(const Done&) { out["type"] = "done"; }
};

}  // namespace

json::Value to_json(const TranscriptEvent& event) {
  Writer writer{json::Value::object()};
  std::visit(writer, event);
  // A member is not moved implicitly on return, so without std::move the whole object would be
  // copied.
  return std::move(writer.out);
}

}  // namespace ostrel::transcribe
