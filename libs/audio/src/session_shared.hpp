// What the session shares with its worker threads.
#pragma once

#include "ostrel/audio/clock.hpp"
#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/wav.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace ostrel::audio::session {

// Set once, waited for with a bound: the session's stop, a run's first samples.
class OneShot {
 public:
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // True when it was set by then.
  bool wait_until(Clock::time_point deadline);
  bool wait_for(std::chrono::milliseconds d) { return wait_until(Clock::now() + d); }

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One source with its current run. Its mutex is held for a whole start or stop of the
// source, so a supervisor's restart and the session's stop never meet on one source,
// while the sources of a session start at the same time. The session's stop cancels a
// start under way first, so it never waits for a device to answer.
struct Runner {
  std::mutex mutex;
  std::unique_ptr<AudioSource> source;
  std::shared_ptr<Channel<SourceError>> errors = std::make_shared<Channel<SourceError>>();
  std::shared_ptr<std::atomic<std::uint64_t>> overflow = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<Pipeline> pipeline;
  std::shared_ptr<OneShot> first_samples;  // of the current run: its pipeline took samples
  std::uint64_t position = 0;
  std::atomic<std::uint64_t> generation{0};  // of the current run; errors of older runs are stale
};

struct Shared : std::enable_shared_from_this<Shared> {
  std::shared_ptr<FrameBus> bus;  // where the pipelines publish
  std::shared_ptr<ActiveClock> clock;
  SessionEventCallback on_event;
  // Filled before the first start and never changed after, so it needs no lock.
  std::map<SourceKind, Runner> runners;
  OneShot stopping;

  // Starts the source and its pipeline; returns the run's generation. Refused once
  // the session is stopping, so nothing restarts behind a stop.
  AudioResult<std::uint64_t> start_runner(SourceKind kind);
  void stop_runner(SourceKind kind);
  std::uint64_t generation(SourceKind kind) const;
  void emit(const SessionEvent& e) const {
    if (on_event) on_event(e);
  }
};

// The threads after the pipelines take frames in batches of this many per source,
// waiting at most the bound for a batch to fill. The converter's rest and a batch are
// what a crash of the process can lose besides what the server still holds.
inline constexpr std::size_t kBatchFrames = 3;
inline constexpr std::chrono::milliseconds kBatchBound{200};

using WriterResult = AudioResult<std::vector<TrackInfo>>;

struct Worker {
  std::jthread thread;
  std::future<WriterResult> result;  // the writer's only
};

Worker spawn_writer(Subscription subscription, std::shared_ptr<ActiveClock> clock, std::set<SourceKind> no_gap_fill,
                    std::map<SourceKind, WavWriter> tracks, SessionEventCallback on_event);
std::jthread spawn_processor(FrameProcessor processor, Subscription raw, std::shared_ptr<FrameBus> final_bus,
                             std::size_t sources);
std::jthread spawn_supervisor(std::shared_ptr<Shared> shared, SourceKind kind);

}  // namespace ostrel::audio::session
