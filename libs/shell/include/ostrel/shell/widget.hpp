// When the floating widget shows, in which form and size, and its short "saved" flash
// after a recording was stopped from outside the main window.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/session_state.hpp"
#include "ostrel/shell/widget_settings.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kWidgetWindow = "widget";
inline constexpr std::string_view kWidgetPage = "widget";
inline constexpr std::string_view kWidgetTitle = "Ostrel";

// Logical pixels.
inline constexpr Size kExpandedSize{360, 64};
inline constexpr Size kCollapsedSize{56, 56};

constexpr Size widget_size(bool collapsed) { return collapsed ? kCollapsedSize : kExpandedSize; }

// Logical size times the window's scale, truncated toward zero and kept within the
// signed 32-bit range. A scale that is not a finite positive number counts as 1.
Size physical_size(Size logical, double scale);

struct VisibilityInputs {
  Policy policy = kWidgetPolicyDefault;
  RecordingStatus recording;
  bool meeting_pending = false;
  bool flashing = false;
  bool main_in_front = false;
};

// Never under "never". A recording that is starting, running or paused shows it unless
// the main window is in front and the policy is "auto"; without one, a pending meeting
// or the saved flash shows it while the main window is not in front.
bool widget_visible(const VisibilityInputs& in);

// Shown without any recording (a meeting prompt, the saved flash) it is always expanded.
constexpr bool shown_collapsed(RecordingStatus recording, bool stored_collapsed) {
  return recording.has_value() && stored_collapsed;
}

// The flash starts before the stop, so a stop that takes longer leaves nothing to show;
// the widget is looked at again a moment after the flash has ended.
inline constexpr std::chrono::milliseconds kSavedFlashLength{3500};
inline constexpr std::chrono::milliseconds kSavedFlashRecheck{3550};

// No flash under "never" or while the main window is in front: the user sees the result.
constexpr bool flash_allowed(Policy policy, bool main_in_front) { return policy != Policy::Never && !main_in_front; }

// The process-wide flash deadline; a later arm replaces an earlier one.
class SavedFlash {
 public:
  using Clock = std::chrono::steady_clock;

  void arm(Clock::time_point now);
  void cancel();
  bool flashing(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> until_;
};

// "widget://saved" goes to the widget window only: {"recordingId", "title"}.
inline constexpr std::string_view kSavedEvent = "widget://saved";
json::Value saved_payload(std::string_view recording_id, std::string_view title);

// To the main window only, with the recording id: the widget asks to open its note.
inline constexpr std::string_view kOpenNoteEvent = "shell://open-note";

}  // namespace ostrel::shell
