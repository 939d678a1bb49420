/*
 * Ties each label's JSON key to its member in one table, which the decoder walks to fill a Labels
 * record, and puts an application's name into label texts.
 */
#include "ostrel/shell/labels.hpp"

#include "record_fields.hpp"

#include <vector>

namespace ostrel::shell {

const std::array<LabelField, 23> kLabelFields{{
    {"open", &Labels::open},
    {"startRecording", &Labels::start_recording},
    {"stopRecording", &Labels::stop_recording},
    {"pauseRecording", &Labels::pause_recording},
    {"resumeRecording", &Labels::resume_recording},
    {"quit", &Labels::quit},
    {"tooltipIdle", &Labels::tooltip_idle},
    {"tooltipRecording", &Labels::tooltip_recording},
    {"tooltipPaused", &Labels::tooltip_paused},
    {"quitTitle", &Labels::quit_title},
    {"quitRecording", &Labels::quit_recording},
    {"quitUploading", &Labels::quit_uploading},
    {"quitConfirm", &Labels::quit_confirm},
    {"cancel", &Labels::cancel},
    {"hiddenTitle", &Labels::hidden_title},
    {"hiddenBody", &Labels::hidden_body},
    {"savedTitle", &Labels::saved_title},
    {"savedBody", &Labels::saved_body},
    {"errorTitle", &Labels::error_title},
    {"meetingRecord", &Labels::meeting_record},
    {"meetingTitle", &Labels::meeting_title},
    {"meetingBody", &Labels::meeting_body},
    {"meetingAutoStarted", &Labels::meeting_auto_started},
}};

// Replaces every placeholder. For "Join {{app}} now" and "Notes", the match at 5 appends "Join "
// and "Notes", from moves to 5 + 7 = 12, and the tail " now" follows.
std::string with_app_name(std::string_view text, std::string_view app_name) {
  constexpr std::string_view placeholder = "{{app}}";
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from)).append(app_name);
    // The search goes on in the source text behind the placeholder, so a name that itself contains
    // "{{app}}" is not expanded again.
    from = at + placeholder.size();
  }
  return out.append(text.substr(from));
}

}  // namespace ostrel::shell

namespace ostrel::json {

std::expected<shell::Labels, Error> Decode<shell::Labels>::read(const Value& v) {
  std::vector<std::string_view> order;
  for (const auto& field : shell::kLabelFields) order.push_back(field.key);
  auto fields = Fields::of(v, "Labels", std::move(order));
  if (!fields) return std::unexpected(fields.error());
  shell::Labels out;  // every text starts at its default
  // The index i and the key list given to Fields::of must both follow kLabelFields, so that
  // position and name mean the same label. The first text that fails to read ends the decoding,
  // and the partly filled record is dropped.
  for (std::size_t i = 0; i < shell::kLabelFields.size(); ++i) {
    const auto& [key, member] = shell::kLabelFields[i];
    auto text = shell::detail::defaulted<std::string>(v, *fields, key, i, out.*member);
    if (!text) return std::unexpected(text.error());
    out.*member = std::move(*text);
  }
  return out;
}

}  // namespace ostrel::json
