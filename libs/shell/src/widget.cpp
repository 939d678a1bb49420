/*
 * Converts logical sizes to physical ones, decides when the widget shows, and tracks a flash that
 * ends at a deadline. `SavedFlash` takes the current time from its caller, and arming it again
 * moves the deadline.
 */
#include "ostrel/shell/widget.hpp"

#include <cmath>
#include <limits>

namespace ostrel::shell {
namespace {

std::uint32_t scaled(std::uint32_t logical, double scale) {
  // Converting a double that is too large for the target is undefined, so the value is capped
  // first.
  constexpr double max = std::numeric_limits<std::int32_t>::max();
  double v = std::trunc(static_cast<double>(logical) * scale);
  return static_cast<std::uint32_t>(v > max ? max : v);
}

}  // namespace

Size physical_size(Size logical, double scale) {
  // Zero, negative, NaN and infinite scales count as 1.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  return {scaled(logical.w, scale), scaled(logical.h, scale)};
}

bool widget_visible(const VisibilityInputs& in) {
  if (in.policy == Policy::Never) return false;
  // During a session, Always shows the widget even over the main window; outside one it still
  // needs a pending meeting or a flash.
  if (is_active(in.recording)) return in.policy == Policy::Always || !in.main_in_front;
  return (in.meeting_pending || in.flashing) && !in.main_in_front;
}

void SavedFlash::arm(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  until_ = now + kSavedFlashLength;
}

void SavedFlash::cancel() {
  std::lock_guard lock(mutex_);
  until_.reset();
}

bool SavedFlash::flashing(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return until_ && *until_ > now;
}

json::Value saved_payload(std::string_view recording_id, std::string_view title) {
  json::Value v = json::Value::object();
  v["recordingId"] = std::string(recording_id);
  v["title"] = std::string(title);
  return v;
}

}  // namespace ostrel::shell
