// The sound server's client over libpulse's asynchronous API on a threaded main loop.
// Each host and each stream owns its own connection, so a stream outlives the
// listing that found its device. Every wait on the server has a deadline.
#include "ostrel/audio/capture_timeline.hpp"
#include "ostrel/audio/clock.hpp"
#include "ostrel/audio/device_layer.hpp"

#include <pulse/pulseaudio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <utility>

namespace ostrel::audio::device {
namespace {

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// What happened to a stream, in the system's own words where the server's code says
// it plainly; the server's own text otherwise.
std::string stream_failure_text(int error) {
  switch (error) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY: return "设备已被移除";
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED: return "与音频服务器的连接已断开";
    default: return text_or_empty(pa_strerror(error));
  }
}

// The local sockets the client library tries: those PULSE_SERVER names, else the
// server's place in the runtime folder.
std::vector<std::filesystem::path> local_server_sockets() {
  std::vector<std::filesystem::path> out;
  if (const char* servers = std::getenv("PULSE_SERVER"); servers && *servers) {
    std::istringstream names(servers);
    for (std::string name; names >> name;) {
      if (name.starts_with("unix:")) name.erase(0, 5);
      if (name.starts_with("/")) out.emplace_back(name);
    }
    return out;
  }
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime)
    out.push_back(std::filesystem::path(runtime) / "native");
  else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    out.push_back(std::filesystem::path(xdg) / "pulse" / "native");
  return out;
}

// A server that stopped answering still listens: once its queue of connections that
// it never accepted is full, the client library reports a refusal, as it does for a
// server that is gone. A connection that would block tells the two apart.
bool server_listens_without_accepting() {
  for (const auto& path : local_server_sockets()) {
    sockaddr_un addr{};
    if (path.native().size() >= sizeof(addr.sun_path)) continue;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool full = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0 && errno == EAGAIN;
    ::close(fd);
    if (full) return true;
  }
  return false;
}

// What the server shows of us: the desktop's sound settings name the application and
// find its icon by these, and a capture stream says what it records for.
class Properties {
 public:
  static Properties application() {
    Properties p;
    p.set(PA_PROP_APPLICATION_NAME, "Ostrel");
    p.set(PA_PROP_APPLICATION_ID, "app.ostrel.client");
    p.set(PA_PROP_APPLICATION_ICON_NAME, "app.ostrel.client");
    return p;
  }
  static Properties capture() {
    Properties p;
    p.set(PA_PROP_MEDIA_ROLE, "production");
    return p;
  }
  Properties(Properties&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  Properties& operator=(Properties&&) = delete;
  ~Properties() {
    if (list_) pa_proplist_free(list_);
  }
  pa_proplist* get() const { return list_; }

 private:
  Properties() : list_(pa_proplist_new()) {}
  void set(const char* key, const char* value) { pa_proplist_sets(list_, key, value); }
  pa_proplist* list_;
};

// A main loop with one connected context. Waits are bounded by a timer event on the
// loop itself, so a server that stops answering ends the wait instead of hanging it.
class Connection {
 public:
  struct OpenError {
    ServerProblem problem;
    std::string text;
  };

  static std::expected<std::unique_ptr<Connection>, OpenError> open() {
    auto absent = [](std::string text) { return std::unexpected(OpenError{ServerProblem::Absent, std::move(text)}); };
    auto c = std::unique_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return absent("无法创建音频事件循环");
    c->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), nullptr, Properties::application().get());
    if (!c->context_) return absent("无法创建音频服务器连接");
    pa_context_set_state_callback(c->context_, &Connection::on_context_state, c.get());
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return c->refused();
    if (pa_threaded_mainloop_start(c->loop_) < 0) return absent("无法启动音频事件循环");
    c->started_ = true;
    Lock lock(*c);
    bool settled = c->wait_locked(deadline_from_now(), [&] {
      auto s = pa_context_get_state(c->context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled) return silent();
    if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) return c->refused();
    return c;
  }

  ~Connection() {
    if (started_) {
      pa_threaded_mainloop_lock(loop_);
      closing_ = true;
      if (context_) pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  struct Lock {
    explicit Lock(Connection& c) : loop(c.loop_) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  static Clock::time_point deadline_from_now() { return Clock::now() + kServerTimeout; }

  // With the loop locked: waits until `done()` or the deadline. The bound is a timer
  // event on the loop itself, so a server that stops answering ends the wait instead
  // of hanging it.
  template <class Pred>
  bool wait_locked(Clock::time_point deadline, Pred done) {
    if (done()) return true;
    struct Alarm {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } alarm{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::max<std::int64_t>(left.count(), 0)));
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          auto* a = static_cast<Alarm*>(user);
          a->fired = true;
          pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.fired) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return done();
  }

  // With the loop locked: runs an operation to its end, bounded by the deadline.
  bool finish_locked(pa_operation* op, Clock::time_point deadline) {
    if (!op) return false;
    bool done = wait_locked(deadline, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  std::string last_error() const { return text_or_empty(pa_strerror(pa_context_errno(context_))); }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool closing() const { return closing_; }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Called on the loop thread when the connection itself breaks.
  std::function<void(const std::string&)> on_broken;
  bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  static std::unexpected<OpenError> silent() {
    return std::unexpected(OpenError{ServerProblem::Silent, std::string(kServerSilent)});
  }

  // Why the context could not connect: a server that listens without answering is
  // silent, whatever the client library calls it.
  std::unexpected<OpenError> refused() const {
    const int error = pa_context_errno(context_);
    if (error == PA_ERR_CONNECTIONREFUSED && server_listens_without_accepting()) return silent();
    return std::unexpected(OpenError{ServerProblem::Absent, text_or_empty(pa_strerror(error))});
  }

  Connection() = default;
  static void on_context_state(pa_context* ctx, void* user) {
    auto* self = static_cast<Connection*>(user);
    auto state = pa_context_get_state(ctx);
    if (!PA_CONTEXT_IS_GOOD(state)) {
      self->broken_.store(true, std::memory_order_release);
      if (!self->closing_ && self->on_broken) self->on_broken(stream_failure_text(pa_context_errno(ctx)));
    }
    self->signal();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool closing_ = false;
  std::atomic<bool> broken_{false};
};

struct Listing {
  Connection* conn;
  DeviceList out;
  std::vector<std::pair<std::uint32_t, std::string>> sink_names;  // index -> name
  std::vector<std::pair<std::size_t, std::uint32_t>> monitors;    // device slot -> sink index
};

InputConfig native_of(const pa_sample_spec& spec) {
  return {spec.rate, static_cast<std::uint16_t>(spec.channels), SampleFormat::F32};
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, DataCallback data, ErrorCallback error)
      : conn_(std::move(conn)), data_(std::move(data)), error_(std::move(error)) {}

  ~PulseStream() override {
    {
      Connection::Lock lock(*conn_);
      closing_ = true;
      if (again_) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(conn_->loop());
        api->time_free(again_);
        again_ = nullptr;
      }
      if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      conn_->on_broken = nullptr;
    }
    conn_.reset();
  }

  bool suspended() const override { return suspended_.load(std::memory_order_acquire); }
  std::optional<std::string> device_id() const override {
    std::lock_guard lock(device_mutex_);
    return device_;
  }

  std::expected<void, std::string> connect(const Device& device, const StreamRequest& req) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    switch (req.format) {
      case SampleFormat::F32: break;
      case SampleFormat::I16: spec.format = PA_SAMPLE_S16LE; break;
      case SampleFormat::I32: spec.format = PA_SAMPLE_S32LE; break;
      default: return std::unexpected("不支持的采样格式:" + std::string(short_name(req.format)));
    }
    spec.rate = req.sample_rate;
    spec.channels = static_cast<std::uint8_t>(req.channels);
    spec_ = spec;
    frame_bytes_ = pa_frame_size(&spec);
    bytes_per_sample_ = pa_sample_size(&spec);
    Connection::Lock lock(*conn_);
    conn_->on_broken = [this](const std::string& text) { report(text); };
    stream_ =
        pa_stream_new_with_proplist(conn_->context(), "Ostrel capture", &spec, nullptr, Properties::capture().get());
    if (!stream_) return std::unexpected(conn_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    pa_stream_set_suspended_callback(stream_, &PulseStream::on_suspended, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    pa_stream_set_latency_update_callback(stream_, &PulseStream::on_timing, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = req.buffer_frames ? static_cast<std::uint32_t>(*req.buffer_frames * frame_bytes_)
                                      : static_cast<std::uint32_t>(-1);
    // The server's timing tells when each fragment was captured: a monitor delivers
    // ahead of its output, in bursts, and a source may hand over what it had queued,
    // so the arrival time would misplace either. The stream asks for it itself
    // (on_read), as often as placement needs and no more often.
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (req.stay_on_device) flags |= PA_STREAM_DONT_MOVE;
    if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) < 0)
      return std::unexpected(conn_->last_error());
    bool settled = conn_->wait_locked(Connection::deadline_from_now(), [&] {
      auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return std::unexpected(std::string(kServerSilent));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(conn_->last_error());
    suspended_.store(pa_stream_is_suspended(stream_) == 1, std::memory_order_release);
    note_device(stream_);
    timeline_.emplace(spec.rate, jump_threshold(attr));
    request_timing(stream_);
    ready_ = true;
    return {};
  }

 private:
  void report(const std::string& text) {
    if (closing_ || !ready_ || reported_) return;
    reported_ = true;
    error_(StreamErrorKind::Other, text);
  }

  // A monitor's server holds back up to a fragment that its output could still
  // rewind and may have another on its way to the stream, so its reports lie late by
  // up to two fragments without the stream having jumped.
  Clock::duration jump_threshold(const pa_buffer_attr& requested) const {
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    return 2 * frames_duration((granted ? granted->fragsize : requested.fragsize) / frame_bytes_, spec_.rate);
  }

  bool timed() const { return timeline_ && timeline_->timed(); }
  // When the frame at stream position `frames_read_` was captured.
  Clock::time_point captured_at() const { return timeline_->captured_at(frames_read_); }

  static void on_timing(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const pa_timing_info* info = pa_stream_get_timing_info(s);
    if (!self->timeline_ || !info || info->write_index_corrupt || info->write_index < 0) return;
    const auto written = static_cast<std::uint64_t>(info->write_index) / self->frame_bytes_;
    const auto delay = std::chrono::microseconds(static_cast<std::int64_t>(info->source_usec) +
                                                 static_cast<std::int64_t>(info->transport_usec) -
                                                 static_cast<std::int64_t>(info->sink_usec));
    const bool first = !self->timeline_->timed();
    self->timeline_->add({Clock::now(), written, delay});
    if (first && self->frames_read_ == 0) self->first_report_counted_audio_ = written > 0 || info->source_usec > 0;
    if (written == 0) self->report_again_soon();
    if (first) read_all(s, self, SIZE_MAX, false);  // what came before the first report waited for it
  }

  // Until audio reaches the stream its reports are the best there are, and the
  // earliest of several times it; a monitor's first audio may come only when its
  // output next renders, a good part of a second later. A suspended device delivers
  // nothing meanwhile, and its resume asks anew.
  static constexpr auto kUntilAudioEvery = std::chrono::milliseconds(10);
  static constexpr int kUntilAudioReports = 200;
  void report_again_soon() {
    if (suspended() || until_audio_reports_++ >= kUntilAudioReports) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(conn_->loop());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, std::chrono::duration_cast<std::chrono::microseconds>(kUntilAudioEvery).count());
    if (again_) {
      api->time_restart(again_, &when);
      return;
    }
    again_ = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          request_timing(static_cast<PulseStream*>(user)->stream_);
        },
        this);
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED) self->report(stream_failure_text(pa_context_errno(self->conn_->context())));
    if (state == PA_STREAM_TERMINATED) self->report("音频流已被服务器关闭");
    self->conn_->signal();
  }

  static void on_read(pa_stream* s, std::size_t readable, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // Data that comes before the server's first timing report stays queued: without
    // it, a source that hands over what it had collected would look freshly captured.
    // The first reads ask for more reports, so that the level settles soon, and so
    // does a read while a report that told of a jump waits for another; otherwise
    // reports only follow the device clock's slow drift, which moves a placement by
    // well under a millisecond between two of them.
    const auto now = Clock::now();
    if (self->frames_read_ == 0 && !self->first_arrival_) self->first_arrival_ = now;
    const bool deciding = self->timeline_ && self->timeline_->deciding();
    if (self->reads_++ < kEarlyReports || deciding || now - self->asked_at_ >= kTimingEvery) {
      self->asked_at_ = now;
      request_timing(s);
    }
    if (self->timed()) read_all(s, self, readable);
  }

  static void request_timing(pa_stream* s) {
    if (auto* op = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(op);
  }

  // Audio cannot have been captured later than the shortest delay reported before it
  // arrives. Audio that would have been is data that came faster than it was captured:
  // a server that was stopped and renders the time it missed at once, a pipe that
  // hands over its backlog. Placed by the old report it would land ahead of its time
  // and lengthen the track, so it waits for a report taken after it came.
  static constexpr auto kAheadAllowance = std::chrono::milliseconds(100);
  // Audio that arrives long after that delay either waited (a stopped server hands
  // over what its device had queued) or comes from a stream that lost time (a pipe
  // that dropped what it could not hold meanwhile). Only a report tells, and it moves
  // a stream that lost time; until it comes, the audio goes on where the stream left
  // off.
  static constexpr auto kBehindAllowance = std::chrono::milliseconds(300);
  // How much later than the shortest delay after its capture the last frame of the
  // `bytes` at the read position arrives (negative: sooner).
  Clock::duration lateness(std::size_t bytes) const {
    const auto end = captured_at() + frames_duration(bytes / frame_bytes_, spec_.rate);
    return Clock::now() - timeline_->least_delay() - end;
  }

  // Takes what the stream holds: the `readable` bytes the read callback announced,
  // or, with no count, until a peek finds nothing. Each call into the library checks
  // for a fork with a system call, so a known count spares the last, empty peek.
  // Right after a report, nothing is ahead of it.
  static void read_all(pa_stream* s, PulseStream* self, std::size_t readable = SIZE_MAX, bool check_ahead = true) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    for (std::size_t taken = 0; taken < readable; taken += bytes) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      const auto late = self->lateness(bytes);
      if (check_ahead && late < -kAheadAllowance) {
        self->timeline_->forget();
        request_timing(s);
        return;
      }
      if (const auto now = Clock::now(); late > kBehindAllowance && now - self->asked_at_ >= kBehindAllowance) {
        self->asked_at_ = now;
        request_timing(s);
      }
      // A report that counted audio, written or on its way, lies late by what a
      // monitor's server holds back; only one taken before times the stream exactly.
      if (self->frames_read_ == 0 && self->first_report_counted_audio_ && self->first_arrival_)
        self->timeline_->first_audio_arrived(*self->first_arrival_);
      // a hole (no data with a size) is skipped: the server lost those samples, and
      // the next fragment's capture time tells how long the gap was
      if (data) self->data_(data, bytes / self->bytes_per_sample_, self->captured_at());
      self->frames_read_ += bytes / self->frame_bytes_;
      pa_stream_drop(s);
    }
  }

  // Lost data moves the stream's clock: the next report tells by how much.
  static void on_overflow(pa_stream* s, void* user) {
    request_timing(s);
    static_cast<PulseStream*>(user)->error_(StreamErrorKind::Xrun, "overflow");
  }

  // A device that was suspended resumes with a new clock: what it delivers waits for
  // a report taken after the resume, as at the start.
  static void on_suspended(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const bool suspended = pa_stream_is_suspended(s) == 1;
    self->suspended_.store(suspended, std::memory_order_release);
    if (!suspended && self->timed()) {
      self->timeline_->forget();
      request_timing(s);
    }
  }

  void note_device(pa_stream* s) {
    const char* name = pa_stream_get_device_name(s);
    if (!name) return;
    std::lock_guard lock(device_mutex_);
    device_ = name;
  }

  // The server moved the stream to another device (its own went away, or a user
  // moved it); the stream goes on there.
  static void on_moved(pa_stream* s, void* user) { static_cast<PulseStream*>(user)->note_device(s); }

  std::unique_ptr<Connection> conn_;
  DataCallback data_;
  ErrorCallback error_;
  mutable std::mutex device_mutex_;
  std::optional<std::string> device_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  std::size_t frame_bytes_ = 4;
  std::size_t bytes_per_sample_ = 4;
  std::uint64_t frames_read_ = 0;  // including holes: the stream's own read position
  static constexpr std::size_t kEarlyReports = 16;
  static constexpr auto kTimingEvery = std::chrono::seconds(10);
  Clock::time_point asked_at_;
  std::optional<CaptureTimeline> timeline_;         // from the stream's start on
  std::optional<Clock::time_point> first_arrival_;  // of the stream's first audio
  bool first_report_counted_audio_ = false;
  pa_time_event* again_ = nullptr;  // the next report while no audio came
  std::size_t reads_ = 0;
  int until_audio_reports_ = 0;
  std::atomic<bool> suspended_{false};
  bool ready_ = false;
  bool closing_ = false;
  bool reported_ = false;
};

class PulseHost final : public Host {
 public:
  explicit PulseHost(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  // Follows the server's device, default-device and property events.
  bool watch_changes(std::function<void()> on_change) {
    Connection::Lock lock(*conn_);
    on_change_ = std::move(on_change);
    conn_->on_broken = [this](const std::string&) { on_change_(); };
    auto* ctx = conn_->context();
    pa_context_set_subscribe_callback(
        ctx,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* user) {
          auto* self = static_cast<PulseHost*>(user);
          self->changed_.store(true, std::memory_order_release);
          self->on_change_();
        },
        this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    auto done = [](pa_context*, int, void* user) { static_cast<Connection*>(user)->signal(); };
    watching_ =
        conn_->finish_locked(pa_context_subscribe(ctx, mask, done, conn_.get()), Connection::deadline_from_now());
    return watching_;
  }

  HostKind kind() const override { return HostKind::Pulse; }

  std::expected<DeviceList, std::string> list() override {
    Listing listing{conn_.get(), {}, {}, {}};
    Connection::Lock lock(*conn_);
    auto* ctx = conn_->context();
    if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return std::unexpected(conn_->last_error());
    // events that arrive while listing are not in this answer: mark them unseen again
    changed_.store(false, std::memory_order_release);
    const auto deadline = Connection::deadline_from_now();
    if (!conn_->finish_locked(pa_context_get_server_info(ctx, &PulseHost::on_server, &listing), deadline) ||
        !conn_->finish_locked(pa_context_get_source_info_list(ctx, &PulseHost::on_source, &listing), deadline) ||
        !conn_->finish_locked(pa_context_get_sink_info_list(ctx, &PulseHost::on_sink, &listing), deadline)) {
      changed_.store(true, std::memory_order_release);
      if (pa_context_get_state(ctx) == PA_CONTEXT_READY && Clock::now() >= deadline)
        return std::unexpected("读取设备列表失败:" + std::string(kServerSilent));
      return std::unexpected(std::string("读取设备列表失败:") + conn_->last_error());
    }
    for (auto [slot, sink] : listing.monitors)
      for (const auto& [index, name] : listing.sink_names)
        if (index == sink) listing.out.devices[slot].monitor_of = name;
    return std::move(listing.out);
  }

  bool may_have_changed() const override {
    return !watching_ || conn_->broken() || changed_.load(std::memory_order_acquire);
  }
  bool usable() const override { return !conn_->broken(); }
  bool follows_changes() const override { return watching_ && !conn_->broken(); }

  std::expected<InputConfig, std::string> default_input_config(const Device& device) override {
    if (!device.native) return std::unexpected(std::string("设备不支持录音"));
    return *device.native;
  }

  std::expected<std::vector<InputRange>, std::string> input_ranges(const Device& device) override {
    if (!device.input) return std::unexpected(std::string("设备不支持录音"));
    std::uint16_t channels = device.native ? device.native->channels : 2;
    // the server converts any rate; it offers its float and integer forms
    return std::vector<InputRange>{{channels, 1, PA_RATE_MAX, SampleFormat::F32, {}, {}},
                                   {channels, 1, PA_RATE_MAX, SampleFormat::I16, {}, {}}};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input(const Device& device,
                                                                       const StreamRequest& request, DataCallback data,
                                                                       ErrorCallback error) override {
    auto conn = Connection::open();
    if (!conn) return std::unexpected(conn.error().text);
    auto stream = std::make_unique<PulseStream>(std::move(*conn), std::move(data), std::move(error));
    if (auto ok = stream->connect(device, request); !ok) return std::unexpected(ok.error());
    return stream;
  }

 private:
  static void on_server(pa_context*, const pa_server_info* info, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (info->default_source_name) l->out.default_input = info->default_source_name;
    if (info->default_sink_name) l->out.default_output = info->default_sink_name;
    l->conn->signal();
  }
  static void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (eol == 0 && info) {
      Device d;
      d.id = text_or_empty(info->name);
      if (info->description) d.name = info->description;
      d.input = true;
      d.native = native_of(info->sample_spec);
      const char* class_prop = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
      d.monitor = info->monitor_of_sink != PA_INVALID_INDEX || (class_prop && std::strcmp(class_prop, "monitor") == 0);
      if (info->monitor_of_sink != PA_INVALID_INDEX)
        l->monitors.emplace_back(l->out.devices.size(), info->monitor_of_sink);
      l->out.devices.push_back(std::move(d));
    }
    l->conn->signal();
  }
  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (eol == 0 && info) {
      Device d;
      d.id = text_or_empty(info->name);
      if (info->description) d.name = info->description;
      d.output = true;
      l->sink_names.emplace_back(info->index, d.id);
      l->out.devices.push_back(std::move(d));
    }
    l->conn->signal();
  }

  // declared before the connection, which ends the events that write them
  std::atomic<bool> changed_{true};
  bool watching_ = false;
  std::function<void()> on_change_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

std::expected<std::unique_ptr<Host>, ServerProblem> pulse_host(std::function<void()> on_change) {
  auto conn = Connection::open();
  if (!conn) return std::unexpected(conn.error().problem);
  auto host = std::make_unique<PulseHost>(std::move(*conn));
  if (on_change) host->watch_changes(std::move(on_change));
  return host;
}

}  // namespace ostrel::audio::device
