/*
 * Holds the state of a media installation: a busy mark under a mutex, a shared cancel flag that is
 * cleared when work begins, and the progress events with their throttle.
 */
#include "ostrel/media/state.hpp"

#include "ostrel/base/number.hpp"

namespace ostrel::media {

CommandResult<void> MediaState::begin_install() {
  std::lock_guard lock(mutex_);
  if (installing_) return std::unexpected(CommandError{"media.install_busy", "已有安装任务在进行"});
  cancel_->store(false, std::memory_order_release);
  installing_ = true;
  return {};
}

void MediaState::end_install() {
  std::lock_guard lock(mutex_);
  installing_ = false;
}

bool MediaState::installing() const {
  std::lock_guard lock(mutex_);
  return installing_;
}

CancelFlag MediaState::arm_cancel() {
  cancel_->store(false, std::memory_order_release);
  return cancel_;
}

json::Value ProgressEvent::to_json() const {
  json::Value v = json::Value::object();
  v["taskId"] = task_id;
  v["phase"] = phase;
  v["ratio"] = ratio ? json::Value(number::widen_shortest(*ratio)) : json::Value(nullptr);
  return v;
}

bool ProgressThrottle::admit(float ratio) {
  auto now = std::chrono::steady_clock::now();
  // The first event and a ratio of 1 pass at any time. A refused event leaves last_ alone, so the
  // interval runs from the last one admitted.
  if (last_ && ratio < 1.0f && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace ostrel::media
