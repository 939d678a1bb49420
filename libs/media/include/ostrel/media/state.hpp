// The shared state of the media commands, and the progress events they send.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::media {

inline constexpr const char* kProgressEvent = "media://progress";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One cancel flag shared by the installation, imports and upload preparation (a cancel
// request stops every one of them that runs), and the one-installation-at-a-time flag.
class MediaState {
 public:
  // Fails with "media.install_busy" while another installation runs; otherwise clears
  // the cancel flag and marks an installation as running.
  CommandResult<void> begin_install();
  void end_install();
  bool installing() const;

  void request_cancel() { cancel_->store(true, std::memory_order_release); }
  // Clears the flag for an operation that starts now and lends it the flag.
  CancelFlag arm_cancel();
  // The flag as it stands, for the installation that begin_install has just armed.
  CancelFlag cancel_flag() const { return cancel_; }

 private:
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  bool installing_ = false;
};

// Ends the installation it began on every way out of its scope.
class InstallGuard {
 public:
  explicit InstallGuard(MediaState& state) : state_(state) {}
  ~InstallGuard() { state_.end_install(); }
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;

 private:
  MediaState& state_;
};

// The payload of "media://progress": {"taskId", "phase", "ratio"}, ratio null where a
// phase has no measurable progress.
struct ProgressEvent {
  std::string task_id{};
  std::string phase{};
  std::optional<float> ratio{};

  json::Value to_json() const;
};

// Keeps the events of one task to about ten a second: the first and the final (1.0)
// ratio always pass.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : interval_(interval) {}
  bool admit(float ratio);

 private:
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_{};
};

}  // namespace ostrel::media
