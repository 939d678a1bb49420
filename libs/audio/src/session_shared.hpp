// What the session shares with its worker threads.
#pragma once

#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/wav.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ostrel::audio::session {

// Session time that stops while paused.
class ActiveClock {
 public:
  ActiveClock() : running_since_(std::chrono::steady_clock::now()) {}
  std::chrono::duration<double> elapsed() const;
  // elapsed() in 16 kHz samples, truncated.
  std::uint64_t elapsed_samples() const;
  void stop();
  void restart();

 private:
  mutable std::mutex mutex_;
  std::chrono::duration<double> accumulated_{0};
  std::optional<std::chrono::steady_clock::time_point> running_since_;
};

struct Runner {
  std::unique_ptr<AudioSource> source;
  std::shared_ptr<std::atomic<std::uint64_t>> overflow = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<Pipeline> pipeline;
  std::uint64_t position = 0;
  std::uint64_t generation = 0;  // of the current run; errors of older runs are stale
};

struct Shared {
  std::shared_ptr<FrameBus> bus;  // where the pipelines publish
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ActiveClock> clock = std::make_shared<ActiveClock>();
  SessionEventCallback on_event;
  std::mutex runners_mutex;
  std::map<SourceKind, Runner> runners;
  std::atomic<bool> stopping{false};

  // Starts the source and its pipeline; returns the run's generation. Refused once
  // the session is stopping, so nothing restarts behind a stop.
  AudioResult<std::uint64_t> start_runner(SourceKind kind, const std::shared_ptr<Channel<SourceError>>& errors);
  void stop_runner(SourceKind kind);
  std::uint64_t generation(SourceKind kind);
  void emit(const SessionEvent& e) const {
    if (on_event) on_event(e);
  }
};

using WriterResult = AudioResult<std::vector<TrackInfo>>;

struct Worker {
  std::jthread thread;
  std::future<WriterResult> result;  // the writer's only
};

Worker spawn_writer(Subscription subscription, std::set<SourceKind> no_gap_fill, std::map<SourceKind, WavWriter> tracks,
                    SessionEventCallback on_event);
std::jthread spawn_processor(FrameProcessor processor, Subscription raw, std::shared_ptr<FrameBus> final_bus);
std::jthread spawn_supervisor(std::shared_ptr<Channel<SourceError>> errors, std::shared_ptr<Shared> shared,
                              SourceKind kind);

}  // namespace ostrel::audio::session
