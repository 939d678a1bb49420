/*
 * Plays an audio source whose failures a test steers through the shared Control. A successful
 * start shifts the error senders, current to previous, and then feeds the ring from its own thread
 * until stop joins it; a failing start returns before touching either.
 */
#include "ostrel/audio/testing/fake_source.hpp"

#include <vector>

namespace ostrel::audio::testing {

using namespace std::chrono_literals;

void FakeSource::Control::fail_stream(const std::string& text) {
  std::lock_guard lock(mutex);
  // Needs one successful start before it, and send_stale needs two, or the optional is empty.
  current->send(text);
}

void FakeSource::Control::send_stale(const std::string& text) {
  std::lock_guard lock(mutex);
  previous->send(text);
}

AudioResult<StreamInfo> FakeSource::start(RawSink sink, ErrorSender errors) {
  ++control_->starts;
  if (control_->failing_starts > 0) {
    --control_->failing_starts;
    return std::unexpected(AudioError::no_device("fake"));
  }
  sink.overflow->fetch_add(control_->overflow_per_start);
  {
    std::lock_guard lock(control_->mutex);
    control_->previous = control_->current;
    control_->current = errors;
  }
  if (control_->dead_starts > 0) {
    --control_->dead_starts;
    errors.send("音频设备错误:dead on arrival");
  }
  thread_ = std::jthread([sink = std::move(sink), control = control_](std::stop_token stop) mutable {
    // The exchange uses the delay up, so a restart begins without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(control->first_delay_ms.exchange(0)));
    auto next = Clock::now() + 10ms;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_until(next);
      // 160 samples are 10 ms at 16 kHz, stamped with the start of that interval.
      sink.ring.push(std::vector<float>(160, control->value.load()), next - 10ms);
      next += 10ms;
    }
  });
  return StreamInfo{16000, 1};
}

void FakeSource::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

}  // namespace ostrel::audio::testing
