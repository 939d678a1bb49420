// The texts the native side shows (tray, quit dialog, notices, notifications). They
// start in English; the web application replaces all of them at once in its language.
#pragma once

#include "ostrel/base/json.hpp"

#include <array>
#include <string>
#include <string_view>

namespace ostrel::shell {

struct Labels {
  std::string open = "Open Ostrel";
  std::string start_recording = "Start recording";
  std::string stop_recording = "Stop recording";
  std::string pause_recording = "Pause";
  std::string resume_recording = "Resume";
  std::string quit = "Quit";
  std::string tooltip_idle = "Ostrel";
  std::string tooltip_recording = "Ostrel \u2014 recording";
  std::string tooltip_paused = "Ostrel \u2014 paused";
  std::string quit_title = "Quit Ostrel?";
  std::string quit_recording = "A recording is in progress. It will be stopped and saved before quitting.";
  std::string quit_uploading = "An upload is in progress. It will resume next time you open Ostrel.";
  std::string quit_confirm = "Quit";
  std::string cancel = "Cancel";
  std::string hidden_title = "Ostrel is still running";
  std::string hidden_body = "Closing the window keeps Ostrel in the system tray. Use the tray icon to open it or quit.";
  std::string saved_title = "Recording saved";
  std::string saved_body = "{{title}}";
  std::string error_title = "Couldn't record";
  std::string meeting_record = "Record this meeting";
  std::string meeting_title = "Meeting detected";
  std::string meeting_body = "{{app}} is using your microphone. Open the tray menu to record it.";
  std::string meeting_auto_started = "Recording started for {{app}}.";

  bool operator==(const Labels&) const = default;
};

// JSON keys in record order; the array form takes its entries in this order.
struct LabelField {
  std::string_view key;
  std::string Labels::*member;
};
extern const std::array<LabelField, 23> kLabelFields;

// The text with every "{{app}}" replaced by the meeting application's name.
std::string with_app_name(std::string_view text, std::string_view app_name);

}  // namespace ostrel::shell

namespace ostrel::json {
// An object of the keys above (absent keys take the English default, never the text in
// use) or an array of up to 23 strings in key order. Every given value must be a string.
template <>
struct Decode<shell::Labels> {
  static std::expected<shell::Labels, Error> read(const Value& v);
};
}  // namespace ostrel::json
