#include "session_shared.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::audio::session {
namespace {

constexpr std::string_view kLog = "ostrel_audio::writer";
constexpr std::uint64_t kGapTolerance = 4800;              // 0.3 s
constexpr std::uint64_t kSilentAfter = 48000;              // 3 s
constexpr std::uint64_t kLevelSamples = kSampleRate / 20;  // 50 ms

struct TrackState {
  explicit TrackState(WavWriter w) : writer(std::move(w)) {}
  WavWriter writer;
  std::uint64_t level_count = 0;
  float level_sum_sq = 0;
  float level_peak = 0;
  float max_abs = 0;
  bool silent_reported = false;
  bool failed = false;
};

class Writer {
 public:
  Writer(std::shared_ptr<ActiveClock> clock, std::set<SourceKind> no_gap_fill, std::map<SourceKind, WavWriter> files,
         SessionEventCallback on_event)
      : clock_(std::move(clock)), no_gap_fill_(std::move(no_gap_fill)), on_event_(std::move(on_event)) {
    for (auto& [kind, w] : files) tracks_.emplace(kind, TrackState(std::move(w)));
  }

  // Takes the frames in batches of a few frames of every track: one wake-up and one
  // write per track per batch instead of one per frame. The stop closes the bus,
  // which wakes it at once.
  WriterResult run(Subscription& sub) {
    std::vector<PcmFrame> batch;
    const std::size_t wake_at = kBatchFrames * tracks_.size();
    while (sub.receiver->recv_batch(batch, wake_at, kBatchBound)) {
      for (const auto& frame : batch) {
        auto it = tracks_.find(frame.source);
        if (it == tracks_.end() || it->second.failed) continue;
        take(it->first, it->second, frame);
      }
      for (auto& [kind, t] : tracks_) {
        report_level(kind, t);
        // what a crash of the process may take is then what has not reached here yet
        if (auto ok = t.failed ? AudioResult<void>{} : t.writer.flush(); !ok) fail(kind, t, ok.error());
      }
    }
    return finish();
  }

 private:
  void take(SourceKind kind, TrackState& t, const PcmFrame& frame) {
    // Each frame goes where its audio was captured, whenever it arrives here: the
    // first of a stretch exactly, so the tracks start (and resume) together; within a
    // stretch, small lags are left alone and a gap beyond the tolerance (a device
    // that runs slow) is filled up to the frame.
    const std::uint64_t expected = frame.captured_at;
    const std::uint64_t tolerance = frame.starts_stretch ? 0 : kGapTolerance;
    if (!no_gap_fill_.contains(kind) && t.writer.samples() + tolerance < expected)
      if (auto ok = t.writer.write_silence(expected - t.writer.samples()); !ok) return fail(kind, t, ok.error());
    if (auto ok = t.writer.write(*frame.samples); !ok) return fail(kind, t, ok.error());
    float sum_sq = 0, peak = 0;
    for (float v : *frame.samples) {
      sum_sq += v * v;
      peak = std::max(peak, std::fabs(v));
    }
    t.level_count += frame.samples->size();
    t.level_sum_sq += sum_sq;
    t.level_peak = std::max(t.level_peak, peak);
    t.max_abs = std::max(t.max_abs, peak);
    if (!t.silent_reported && t.max_abs == 0.0f && t.writer.samples() >= kSilentAfter) {
      t.silent_reported = true;
      emit(SessionEvent::of_source(SessionEvent::Type::SourceSilent, kind));
    }
  }

  // A level sums up at least 50 ms of a track's audio, at most one per batch: a
  // writer that fell behind sends one for all it caught up with.
  void report_level(SourceKind kind, TrackState& t) {
    if (t.failed || t.level_count < kLevelSamples) return;
    emit(SessionEvent::level(kind, std::sqrt(t.level_sum_sq / static_cast<float>(t.level_count)), t.level_peak));
    t.level_count = 0;
    t.level_sum_sq = 0;
    t.level_peak = 0;
  }

  // A track that cannot be written stops taking frames; what reached the file is
  // kept valid and the other tracks go on.
  void fail(SourceKind kind, TrackState& t, const AudioError& error) {
    t.failed = true;
    log::error(kLog, "{} 分轨写入失败,停止写入该分轨:{}", to_text(kind), error.message());
    if (auto sealed = t.writer.seal_after_failure(); !sealed)
      log::error(kLog, "{} 分轨收尾失败:{}", to_text(kind), sealed.error().message());
    emit(SessionEvent::of_source(SessionEvent::Type::SourceFailed, kind, error.message()));
    emit(SessionEvent::of_source(SessionEvent::Type::SourceLost, kind));
  }

  // Every track as long as the longest, and a real-time one at least as long as the
  // active time: audio that was still on its way at the stop is silence.
  WriterResult finish() {
    std::uint64_t longest = 0;
    const bool realtime = std::ranges::any_of(tracks_, [&](const auto& t) { return !no_gap_fill_.contains(t.first); });
    if (realtime) longest = clock_->elapsed_samples();
    for (auto& [kind, t] : tracks_) longest = std::max(longest, t.writer.samples());
    std::vector<TrackInfo> out;
    for (auto& [kind, t] : tracks_) {  // the map orders mic before system
      if (!t.failed) {
        auto ok = t.writer.write_silence(longest - t.writer.samples());
        if (ok) ok = t.writer.sync();
        if (!ok) fail(kind, t, ok.error());
      }
      out.push_back({kind, t.writer.path(), t.writer.samples(), t.writer.samples() * 1000 / kSampleRate});
    }
    return out;
  }

  void emit(const SessionEvent& e) const {
    if (on_event_) on_event_(e);
  }

  std::shared_ptr<ActiveClock> clock_;
  std::set<SourceKind> no_gap_fill_;
  SessionEventCallback on_event_;
  std::map<SourceKind, TrackState> tracks_;
};

// Restarts the source until a run holds: true when one does, false after the last
// attempt or at the stop (`stopped` tells which).
bool restart(Shared& shared, SourceKind kind, bool& stopped) {
  auto& errors = *shared.runners.at(kind).errors;
  for (int attempt = 1; attempt <= kRestartAttempts; ++attempt) {
    shared.stop_runner(kind);
    if (shared.stopping.wait_for(std::chrono::seconds(attempt))) {
      stopped = true;
      return false;
    }
    auto generation = shared.start_runner(kind);
    if (!generation) {
      if ((stopped = shared.stopping.is_set())) return false;
      continue;
    }
    // Errors queued meanwhile belong to the runs that failed, and go; an error of the
    // run just started means it is already dead, and the attempt failed.
    bool dead = false;
    while (auto error = errors.try_recv()) dead = dead || error->generation >= *generation;
    if (!dead) return true;
  }
  return false;
}

void supervise(Shared& shared, SourceKind kind) {
  using Type = SessionEvent::Type;
  auto& errors = *shared.runners.at(kind).errors;
  // the session closes the channel when it stops
  while (auto error = errors.recv()) {
    if (shared.stopping.is_set()) return;
    // an error of a stream that has already been replaced says nothing about this one
    if (error->generation != shared.generation(kind)) continue;
    shared.emit(SessionEvent::of_source(Type::SourceFailed, kind, error->text));
    bool stopped = false;
    if (restart(shared, kind, stopped)) {
      shared.emit(SessionEvent::of_source(Type::SourceRecovered, kind));
      continue;
    }
    if (!stopped) shared.emit(SessionEvent::of_source(Type::SourceLost, kind));
    return;
  }
}

}  // namespace

Worker spawn_writer(Subscription subscription, std::shared_ptr<ActiveClock> clock, std::set<SourceKind> no_gap_fill,
                    std::map<SourceKind, WavWriter> tracks, SessionEventCallback on_event) {
  auto promise = std::make_shared<std::promise<WriterResult>>();
  auto sub = std::make_shared<Subscription>(std::move(subscription));
  auto writer =
      std::make_shared<Writer>(std::move(clock), std::move(no_gap_fill), std::move(tracks), std::move(on_event));
  Worker w;
  w.result = promise->get_future();
  w.thread = thread::spawn("audio-writer", [promise, sub, writer](std::stop_token) {
    try {
      promise->set_value(writer->run(*sub));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return w;
}

std::jthread spawn_processor(FrameProcessor processor, Subscription raw, std::shared_ptr<FrameBus> final_bus,
                             std::size_t sources) {
  auto state = std::make_shared<std::pair<FrameProcessor, Subscription>>(std::move(processor), std::move(raw));
  return thread::spawn("audio-processor", [state, final_bus, sources](std::stop_token) {
    auto& [processor, sub] = *state;
    std::vector<PcmFrame> batch;
    while (sub.receiver->recv_batch(batch, kBatchFrames * sources, kBatchBound))
      for (auto& frame : batch) final_bus->publish(processor.process(std::move(frame)));
  });
}

std::jthread spawn_supervisor(std::shared_ptr<Shared> shared, SourceKind kind) {
  return thread::spawn("supervisor-" + std::string(to_text(kind)),
                       [shared, kind](std::stop_token) { supervise(*shared, kind); });
}

}  // namespace ostrel::audio::session
