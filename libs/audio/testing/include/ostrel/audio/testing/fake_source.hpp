// A source for session tests: 16 kHz mono at real time from a thread of its own, each
// 10 ms stamped with when it was captured, that can be told to fail its stream, its
// next starts, or its next streams right as they start.
#pragma once

#include "ostrel/audio/source.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::audio::testing {

class FakeSource final : public AudioSource {
 public:
  struct Control {
    std::atomic<int> failing_starts{0};
    std::atomic<int> dead_starts{0};  // starts that succeed with a stream that fails at once
    std::atomic<int> starts{0};
    std::atomic<float> value{0.0f};
    std::atomic<int> first_delay_ms{0};
    std::uint64_t overflow_per_start = 0;
    std::mutex mutex;
    std::optional<ErrorSender> current, previous;
    void fail_stream(const std::string& text);
    // An error of the run before the current one.
    void send_stale(const std::string& text);
  };

  FakeSource(SourceKind kind, std::shared_ptr<Control> control) : kind_(kind), control_(std::move(control)) {}
  ~FakeSource() override { stop(); }
  SourceKind kind() const override { return kind_; }
  AudioResult<StreamInfo> start(RawSink sink, ErrorSender errors) override;
  void stop() override;

 private:
  SourceKind kind_;
  std::shared_ptr<Control> control_;
  std::jthread thread_;
};

}  // namespace ostrel::audio::testing
