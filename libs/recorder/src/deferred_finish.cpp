/*
 * Polls a recording's row after its finish could not be written, and repeats the finish from a
 * background thread. The row itself is the signal: `attempt` returns nothing, so the loop reads
 * the status back to learn whether to stop.
 */
#include "deferred_finish.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <thread>

namespace ostrel::recorder {

// A failed read counts as unfinished so the retry goes on, while a deleted row counts as settled,
// since nothing is left to finish.
bool left_unfinished(store::Store& store, const std::string& id) {
  auto row = store.get_recording(id);
  if (!row) return true;
  if (!*row) return false;
  return (*row)->status == store::RecordingStatus::Recording || (*row)->status == store::RecordingStatus::Finalizing;
}

void finish_when_writable(std::shared_ptr<store::Store> store, std::string id, std::function<void()> attempt) {
  log::warn("ostrel_client_lib::audio_commands", "录音 {} 的记录无法写入,稍后重试", id);
  thread::spawn("finish-retry", [store = std::move(store), id = std::move(id),
                                 attempt = std::move(attempt)](std::stop_token) {
    const auto deadline = std::chrono::steady_clock::now() + kRetryFor;
    while (std::chrono::steady_clock::now() < deadline) {
      // The wait comes first because the caller has just seen a write fail. The deadline is tested
      // only between rounds, so a slow attempt may run past it.
      std::this_thread::sleep_for(kRetryEvery);
      attempt();
      if (!left_unfinished(*store, id)) return;
    }
  }).detach();
}

}  // namespace ostrel::recorder
