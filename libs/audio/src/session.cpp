/*
 * Runs a recording from opening its sources to returning the finished tracks. Each source fills a
 * ring that its pipeline reads; the pipelines publish on a frame bus that the writer subscribes
 * to, with a raw bus and a processor in between when processing is on. Starts, restarts and stops
 * of a source meet in Shared, where the stopping flag and each runner's mutex put them in order.
 * Shutdown follows the data: sources and pipelines, then the processor, then the writer.
 */
#include "session_shared.hpp"

#include "ostrel/base/thread.hpp"

#include <sys/stat.h>

namespace ostrel::audio {

using session::Shared;
using session::Worker;

json::Value SessionEvent::to_json() const {
  // Indexed by the enum's value, so the names must stay in the order of SessionEvent::Type.
  static constexpr std::string_view kTypes[] = {
      "state", "level", "source_silent", "source_failed", "source_recovered", "source_lost"};
  json::Value v = json::Value::object();
  v["type"] = std::string(kTypes[static_cast<std::size_t>(type)]);
  if (type == Type::State) {
    v["state"] = audio::to_json(state);
    return v;
  }
  v["source"] = audio::to_json(source);
  if (type == Type::Level) {
    v["rms"] = rms;
    v["peak"] = peak;
  }
  // what a source mends by itself names the device it records now
  if (type == Type::SourceFailed || !message.empty()) v["message"] = message;
  if (!device.empty()) v["device"] = device;
  return v;
}

namespace session {

void OneShot::set() {
  {
    // Storing under the mutex keeps a waiter from missing the wake between its check of the flag
    // and its sleep.
    std::lock_guard lock(mutex_);
    set_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

bool OneShot::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when the flag is already set, and sees through spurious wakeups.
  return changed_.wait_until(lock, deadline, [&] { return is_set(); });
}

AudioResult<std::uint64_t> Shared::start_runner(SourceKind kind) {
  auto it = runners.find(kind);
  if (it == runners.end()) return std::unexpected(AudioError::invalid_state("未知来源"));
  auto& runner = it->second;
  std::lock_guard lock(runner.mutex);
  // Checked with the runner's mutex held: teardown sets the flag before it takes this mutex in
  // stop_runner, so a start either sees the flag or completes and is then stopped.
  if (stopping.is_set()) return std::unexpected(AudioError::invalid_state("会话已结束"));
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  const std::uint64_t generation = runner.generation.load() + 1;
  // Raised before the source starts, so that errors from its first moment already carry the new
  // number. A failed start uses up its number too.
  runner.generation.store(generation);
  // The source may keep this callback and Shared owns the source, so a strong pointer here would
  // keep Shared alive through itself. News that comes once the session is stopping is dropped.
  auto news = [weak = weak_from_this(), kind](SourceNews n) {
    static constexpr SessionEvent::Type kTypes[] = {
        SessionEvent::Type::SourceFailed, SessionEvent::Type::SourceRecovered, SessionEvent::Type::SourceSilent};
    if (auto shared = weak.lock(); shared && !shared->stopping.is_set())
      shared->emit(SessionEvent::of_source(kTypes[static_cast<std::size_t>(n.kind)], kind, std::move(n.message),
                                           std::move(n.device)));
  };
  auto info =
      runner.source->start({std::move(producer), runner.overflow}, {runner.errors, generation, std::move(news)});
  if (!info) return std::unexpected(info.error());
  // A new one for each run, since a OneShot cannot be cleared; it must exist before the pipeline's
  // callback copies it.
  runner.first_samples = std::make_shared<OneShot>();
  auto pipeline = Pipeline::spawn(
      kind, std::move(consumer), info->sample_rate, info->channels, bus, runner.position,
      [clock = clock](Clock::time_point t) { return clock->place(t); },
      [first = runner.first_samples] { first->set(); });
  if (!pipeline) return std::unexpected(pipeline.error());
  runner.pipeline.emplace(std::move(*pipeline));
  return generation;
}

void Shared::stop_runner(SourceKind kind) {
  auto it = runners.find(kind);
  // A start that fails before the runners are filled also tears down through here, with nothing to
  // stop.
  if (it == runners.end()) return;
  auto& runner = it->second;
  std::lock_guard lock(runner.mutex);
  // The source ends first, so nothing more enters the ring while the pipeline finishes what is
  // left.
  runner.source->stop();
  if (runner.pipeline) {
    // Kept for the next start_runner, whose pipeline goes on from this position instead of from
    // zero.
    runner.position = runner.pipeline->finish();
    runner.pipeline.reset();
  }
}

std::uint64_t Shared::generation(SourceKind kind) const {
  auto it = runners.find(kind);
  // Runs count from 1, so 0 means no run. The atomic is read without the runner's mutex, which a
  // start may hold for a long time.
  return it == runners.end() ? 0 : it->second.generation.load();
}

}  // namespace session

struct RecordingSession::Impl {
  std::filesystem::path dir;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<FrameBus> bus;
  // Null without a processor; the pipelines then publish straight to `bus`.
  std::shared_ptr<FrameBus> raw_bus;
  // The counter of the writer's subscription, kept here because the subscription itself moves to
  // the writer.
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::optional<Worker> writer;
  std::jthread processor;
  std::vector<std::jthread> supervisors;
  std::vector<SourceKind> kinds;
  mutable std::mutex state_mutex;
  SessionState state = SessionState::Starting;
  bool ended = false;

  void set_state(SessionState s) {
    {
      std::lock_guard lock(state_mutex);
      state = s;
    }
    // Emitted after the lock is released, so a callback may call state() without deadlocking.
    shared->emit(SessionEvent::state_changed(s));
  }

  // Starts every source at once, so that no source's opening (the microphone waits
  // for its first data) holds back another's; the first failure in list order.
  AudioResult<void> start_sources() {
    // Declared outside the inner block: the starters write into it by reference, and leaving that
    // block joins them. Each outcome is therefore set before it is read below.
    std::vector<std::promise<AudioResult<std::uint64_t>>> outcomes(kinds.size());
    {
      std::vector<std::jthread> starters;
      for (std::size_t i = 0; i < kinds.size(); ++i)
        starters.push_back(thread::spawn(
            "start-" + std::string(to_text(kinds[i])),
            [this, i, &outcomes](std::stop_token) { outcomes[i].set_value(shared->start_runner(kinds[i])); }));
    }
    AudioResult<void> result;
    for (auto& outcome : outcomes)
      if (auto started = outcome.get_future().get(); !started && result) result = std::unexpected(started.error());
    return result;
  }

  // A monitor delivers its first data only when its output next renders, which may
  // be a while after its stream runs; the recording begins once every source has
  // delivered, so that the tracks begin together. A source that stays silent longer
  // than the first-data bound is left to its supervisor's watch.
  void wait_for_first_samples() {
    // One deadline for all sources, so several silent ones together wait no longer than a single
    // one.
    const auto deadline = Clock::now() + kFirstDataTimeout;
    for (auto kind : kinds) shared->runners.at(kind).first_samples->wait_until(deadline);
  }

  // Stops every source and ends every thread; the writer's result, when it ran.
  std::optional<std::future<session::WriterResult>> teardown(std::uint64_t* overflow_and_drops) {
    shared->clock->stop();
    // Must precede stop_runner: a DeviceSource's stop clears its cancel, and from then on this
    // flag is what refuses a restart.
    shared->stopping.set();
    // a supervisor's restart under way would hold its runner until the device answers
    for (auto& [kind, runner] : shared->runners) {
      runner.errors->close();
      // Called without the runner's mutex, because the start to be cancelled holds it until it
      // returns.
      if (runner.source) runner.source->cancel_start();
    }
    for (auto kind : kinds) shared->stop_runner(kind);
    // The pipelines have finished, so the processor has all their frames ahead of the close. It is
    // joined before `bus` closes because it still publishes there.
    if (raw_bus) raw_bus->close();
    if (processor.joinable()) processor.join();
    if (overflow_and_drops) {
      // Overflow counts samples and is turned into whole frames. The sources are summed before the
      // division, so their remainders can add up to a frame.
      std::uint64_t overflow = 0;
      for (auto& [kind, runner] : shared->runners) overflow += runner.overflow->load();
      *overflow_and_drops = dropped->load() + overflow / kFrameSamples;
    }
    bus->close();
    std::optional<std::future<session::WriterResult>> result;
    // There is no writer when the start failed before spawning it; the result is then empty.
    if (writer) {
      writer->thread.join();
      result = std::move(writer->result);
      writer.reset();
    }
    for (auto& s : supervisors) s.join();
    supervisors.clear();
    ended = true;
    return result;
  }
};

RecordingSession::RecordingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordingSession::~RecordingSession() {
  // A session dropped without stop() still releases its devices and joins its threads; the tracks'
  // result is discarded. After stop() or a failed start, `ended` makes this a no-op.
  if (impl_ && !impl_->ended) impl_->teardown(nullptr);
}

AudioResult<std::unique_ptr<RecordingSession>> RecordingSession::start(SessionConfig config) {
  std::vector<std::unique_ptr<AudioSource>> sources;
  for (auto kind : sources_of(config.mode)) {
    if (kind == SourceKind::Mic) {
      sources.push_back(std::make_unique<DeviceSource>(SourceKind::Mic, InputSelector{config.mic_device_id}));
    } else {
      auto system = system_source(config.output_device_id);
      // Nothing runs and no directory exists yet, so an error can return without a teardown.
      if (!system) return std::unexpected(system.error());
      sources.push_back(std::move(*system));
    }
  }
  return start_with_sources(std::move(config), std::move(sources));
}

AudioResult<std::unique_ptr<RecordingSession>> RecordingSession::start_with_sources(
    SessionConfig config, std::vector<std::unique_ptr<AudioSource>> sources) {
  std::error_code ec;
  std::filesystem::create_directories(config.dir, ec);
  if (ec) return std::unexpected(AudioError::io(IoError::from(ec)));

  auto impl = std::make_unique<Impl>();
  impl->dir = config.dir;
  std::set<SourceKind> no_gap_fill;
  bool has_system = false;
  for (const auto& s : sources) {
    impl->kinds.push_back(s->kind());
    if (!s->realtime()) no_gap_fill.insert(s->kind());
    has_system = has_system || s->kind() == SourceKind::System;
  }
  auto processor = FrameProcessor::create(config.processing, has_system);
  impl->bus = FrameBus::make();
  if (processor) impl->raw_bus = FrameBus::make();
  impl->shared = std::make_shared<Shared>();
  impl->shared->bus = impl->raw_bus ? impl->raw_bus : impl->bus;
  impl->shared->clock = std::make_shared<ActiveClock>();
  impl->shared->on_event = config.on_event;
  // From here an early exit tears down through the destructor. The buses, Shared and its clock are
  // set before this because teardown uses them.
  std::unique_ptr<RecordingSession> session(new RecordingSession(std::move(impl)));
  Impl& s = *session->impl_;

  s.set_state(SessionState::Starting);
  // The callbacks and the writer get the final bus before any source starts, so whoever subscribes
  // now misses no frames.
  for (const auto& callback : config.on_bus) callback(s.bus);
  auto writer_sub = s.bus->subscribe();
  s.dropped = writer_sub.dropped;
  auto fail = [&](AudioError e) -> AudioResult<std::unique_ptr<RecordingSession>> {
    s.teardown(nullptr);
    return std::unexpected(std::move(e));
  };
  try {
    if (processor)
      s.processor = session::spawn_processor(std::move(*processor), s.raw_bus->subscribe(), s.bus, s.kinds.size());
    std::map<SourceKind, WavWriter> tracks;
    // Every file is opened before a device is, so an unwritable track fails the start without
    // touching the sources.
    for (auto kind : s.kinds) {
      auto w = WavWriter::create(config.dir / (std::string(to_text(kind)) + ".wav"));
      if (!w) return fail(w.error());
      tracks.emplace(kind, std::move(*w));
    }
    s.writer = session::spawn_writer(std::move(writer_sub), s.shared->clock, std::move(no_gap_fill), std::move(tracks),
                                     config.on_event);
    // The kind is read before the assignment empties `source`; std::move alone moves nothing. All
    // runners must be in the map before the starter threads look them up without a lock.
    for (auto& source : sources) s.shared->runners[source->kind()].source = std::move(source);
    if (auto started = s.start_sources(); !started) return fail(started.error());
    for (auto kind : s.kinds) s.supervisors.push_back(session::spawn_supervisor(s.shared, kind));
  } catch (const std::system_error& e) {
    return fail(AudioError::device(e.what()));
  }
  s.wait_for_first_samples();
  // The recording begins now that every source delivers: the tracks start here, and
  // what the sources captured while they were being opened is not part of it.
  s.shared->clock->start();
  s.set_state(SessionState::Recording);
  return session;
}

SessionState RecordingSession::state() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state;
}

AudioResult<void> RecordingSession::pause() {
  if (state() != SessionState::Recording) return std::unexpected(AudioError::invalid_state("只有录音中才能暂停"));
  // Only the clock stops. Sources and pipelines keep running, so resume() has no device to reopen.
  impl_->shared->clock->stop();
  impl_->set_state(SessionState::Paused);
  return {};
}

AudioResult<void> RecordingSession::resume() {
  if (state() != SessionState::Paused) return std::unexpected(AudioError::invalid_state("只有暂停中才能继续"));
  impl_->shared->clock->restart();
  impl_->set_state(SessionState::Recording);
  return {};
}

AudioResult<RecordingOutput> RecordingSession::stop() {
  if (impl_->ended) return std::unexpected(AudioError::invalid_state("会话已结束"));
  impl_->set_state(SessionState::Stopping);
  std::uint64_t dropped = 0;
  auto result = impl_->teardown(&dropped);
  // Holds the error to return should get() throw because the writer thread ended with an
  // exception. The future is there, since a session that started has a writer.
  session::WriterResult tracks = std::unexpected(AudioError::device("写盘线程异常退出"));
  try {
    tracks = result->get();
  } catch (...) {
    return std::unexpected(tracks.error());
  }
  if (!tracks) return std::unexpected(tracks.error());
  // Told only once the writer has returned its tracks; after an error the last state told is
  // Stopping.
  impl_->set_state(SessionState::Idle);
  RecordingOutput out{impl_->dir, std::move(*tracks), 0, dropped};
  // The longest track counts: 4000 ms and 4200 ms give 4200, and no tracks give 0.
  for (const auto& t : out.tracks) out.duration_ms = std::max(out.duration_ms, t.duration_ms);
  return out;
}

}  // namespace ostrel::audio
