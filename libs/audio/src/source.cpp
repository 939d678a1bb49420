#include "ostrel/audio/source.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <span>
#include <type_traits>

namespace ostrel::audio {
namespace {

constexpr std::string_view kLog = "ostrel_audio::source";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim_monitor_suffix(std::string text) {
  auto strip_all = [&](std::string_view suffix) {
    while (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      text.erase(text.size() - suffix.size());
  };
  strip_all(".monitor");
  strip_all(" monitor");
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

const device::Device* find_in(const device::DeviceList& list, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& d : list.devices)
    if (d.id == *id) return &d;
  return nullptr;
}

// What the data callback tells the capture thread: that data came at all, when it
// last came, and when it last held sound (a sample that is not exactly zero).
struct DataFlow {
  std::atomic<bool> arrived{false};
  std::promise<void> first;
  std::atomic<Clock::rep> last_at{0};
  std::atomic<Clock::rep> last_sound_at{0};  // 0: none yet

  void on_buffer(bool sound) {
    const auto now = Clock::now().time_since_epoch().count();
    last_at.store(now, std::memory_order_relaxed);
    if (sound) last_sound_at.store(now, std::memory_order_relaxed);
    if (!arrived.exchange(true, std::memory_order_acq_rel)) first.set_value();
  }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_at.load(std::memory_order_relaxed))); }
  std::optional<Clock::time_point> last_sound() const {
    const auto at = last_sound_at.load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }
};

bool has_sound(std::span<const float> samples) {
  return std::ranges::any_of(samples, [](float v) { return v != 0.0f; });
}

struct OpenedStream {
  std::unique_ptr<device::InputStream> stream;
  std::shared_ptr<DataFlow> flow;
  device::Device device;
};

bool stays_on_device(const DeviceSelector& selector) {
  // A monitor must never drift onto another input (it would record a microphone as
  // system audio), and a chosen microphone must not silently become another one.
  if (const auto* input = std::get_if<InputSelector>(&selector)) return input->device_id.has_value();
  return true;
}

bool follows_default(const DeviceSelector& selector) {
  return std::visit(
      [](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, InputSelector>) return !s.device_id;
        else return !s.output_device_id;
      },
      selector);
}

// Steps 1 to 4 of the stream configuration: the device's default input configuration,
// else the best of its ranges, in an accepted format.
AudioResult<device::InputConfig> stream_config(device::Host& host, const device::Device& dev) {
  device::InputConfig config;
  if (auto def = host.default_input_config(dev)) {
    config = *def;
  } else {
    log::warn(kLog, "取默认流配置失败({}),改从支持列表里挑选", def.error());
    auto ranges = host.input_ranges(dev);
    if (!ranges) return std::unexpected(AudioError::device(ranges.error()));
    auto chosen = choose_fallback_config(*ranges);
    if (!chosen) return std::unexpected(AudioError::device("没有可用的流配置:" + def.error()));
    config = *chosen;
  }
  if (!accepted_format(config.format))
    return std::unexpected(AudioError::device("不支持的采样格式:" + std::string(device::short_name(config.format))));
  return config;
}

// Opens `dev` with `config`. Its samples go to `sink`; without one (a probe) only
// the flow notes what came.
AudioResult<OpenedStream> open_stream(device::Host& host, const device::Device& dev, const device::InputConfig& config,
                                      bool stay, std::shared_ptr<RawSink> sink, device::ErrorCallback on_error) {
  device::StreamRequest request{config.channels, config.sample_rate, std::nullopt, config.format, stay};
  std::size_t estimate = 0;
  if (host.kind() == device::HostKind::Pulse) {
    // 50 ms fragments: each wakes the server's client, the pipeline and the threads
    // after it once, and the capture times come from the server, not from arrival
    request.buffer_frames = std::max<std::uint32_t>(config.sample_rate / 20, 1);
    estimate = frames_estimate(host.kind(), *request.buffer_frames, nullptr, config);
  } else {
    auto ranges = host.input_ranges(dev);
    estimate = frames_estimate(host.kind(), 0, ranges ? &*ranges : nullptr, config);
  }
  std::vector<float> scratch;
  scratch.reserve(std::max<std::size_t>(8192, estimate * std::max<std::size_t>(config.channels, 1)));

  auto flow = std::make_shared<DataFlow>();
  auto on_data = [format = config.format, scratch = std::move(scratch), sink = std::move(sink), flow](
                     const void* data, std::size_t n, Clock::time_point captured) mutable {
    scratch.clear();
    convert_samples(format, data, n, scratch);
    flow->on_buffer(has_sound(scratch));
    if (!sink) return;
    std::size_t written = sink->ring.push(scratch, captured);
    if (written < scratch.size()) sink->overflow->fetch_add(scratch.size() - written, std::memory_order_relaxed);
  };
  auto stream = host.build_input(dev, request, std::move(on_data), std::move(on_error));
  if (!stream) return std::unexpected(AudioError::device(stream.error()));
  return OpenedStream{std::move(*stream), flow, dev};
}

// How often the capture thread looks at its stream, and what it looks for.
constexpr auto kWatchTick = std::chrono::milliseconds(100);
// Exact silence this long makes a fresh stream on the same device listen for a
// moment: a server that stopped feeding the stream (as PipeWire does with a monitor
// that was open across a suspend) feeds the fresh one.
constexpr auto kListenAfter = std::chrono::milliseconds(300);
constexpr auto kListenWindow = std::chrono::milliseconds(400);
// While the silence lasts, a fresh stream listens again after a server event, and at
// least this often.
constexpr auto kListenEvery = std::chrono::seconds(4);
constexpr auto kFollowAfterEvent = std::chrono::seconds(1);
// A source that follows the default also looks at it this often without an event: on a
// loaded PipeWire desktop a new default can settle after the server's events have passed,
// and without a look the track would stay on the old output for good.
constexpr auto kDefaultLookEvery = std::chrono::seconds(2);
// A microphone is never exactly silent: this long after sound, it is told.
constexpr auto kSilentAfterSound = std::chrono::seconds(5);

// The first stream failure of a run that the watch has not taken yet; the device
// layer's callbacks note it.
class Failure {
 public:
  void note(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// One run of a source on its capture thread: opens the device, then watches the
// stream until the stop, mending what it can (a stream that went stale, a default
// device that changed) and telling the user what it mended.
class Capture {
 public:
  Capture(SourceKind kind, DeviceSelector selector, std::shared_ptr<RawSink> sink, ErrorSender errors,
          std::shared_ptr<std::atomic<std::uint64_t>> xruns,
          std::shared_ptr<std::optional<device::HostKind>> first_host)
      : kind_(kind),
        selector_(std::move(selector)),
        sink_(std::move(sink)),
        errors_(std::move(errors)),
        xruns_(std::move(xruns)),
        first_host_(std::move(first_host)) {}

  AudioResult<StreamInfo> open(bool wait_first_data) {
    auto chosen = device::choose_host([changes = changes_] { changes->fetch_add(1, std::memory_order_relaxed); });
    host_ = std::move(chosen.host);
    const auto problem = chosen.server_problem;
    const bool later_run = first_host_->has_value();
    auto server_fault = [&] { return AudioError::server_unavailable(std::string(device::problem_text(*problem))); };
    // Without a server there is no system audio, and a source that ran on the server
    // waits for it; only a first microphone tries ALSA.
    if (problem == device::ServerProblem::Silent ||
        (problem &&
         (kind_ == SourceKind::System || first_host_->value_or(device::HostKind::Alsa) == device::HostKind::Pulse)))
      return std::unexpected(server_fault());
    auto failed = [&](AudioError e) -> AudioResult<StreamInfo> {
      return std::unexpected(problem ? server_fault() : std::move(e));
    };
    auto dev = target_device(later_run);
    if (!dev) return failed(dev.error());
    auto config = stream_config(*host_, *dev);
    if (!config) return failed(config.error());
    config_ = *config;
    auto opened = open_stream(*host_, *dev, config_, stays_on_device(selector_), sink_, reporter(*dev));
    if (!opened) return failed(opened.error());
    opened_ = std::move(*opened);
    if (wait_first_data) {
      auto first = opened_->flow->first.get_future();
      // one more look after the bound: data of its last moment still counts
      if (first.wait_for(kFirstDataTimeout) != std::future_status::ready &&
          !opened_->flow->arrived.load(std::memory_order_acquire)) {
        opened_.reset();
        return std::unexpected(AudioError::no_data());
      }
    }
    *first_host_ = host_->kind();
    return StreamInfo{config_.sample_rate, config_.channels};
  }

  void close() { opened_.reset(); }

  // Until the stop. A stream whose data stops for longer than the first-data bound,
  // while the server does not say it suspended the device, is reported as failed.
  void watch(Channel<bool>& stop) {
    auto stream_since = Clock::now();
    auto watched_since = stream_since;
    auto seen_changes = changes_->load(std::memory_order_relaxed);
    auto listened_changes = seen_changes;
    auto follow_until = stream_since;
    auto listened_at = stream_since;
    auto default_looked_at = stream_since;
    bool heard = false;
    bool silence_told = false;
    std::string recording = opened_->device.id;
    // a new stream in place of the current one, told as what the track records now
    auto switch_to = [&](const device::Device& dev) {
      if (!reopen(dev)) return false;
      stream_since = watched_since = Clock::now();
      recording = dev.id;
      errors_.tell(SourceNews::Kind::Recovered, "现在录制" + named(dev), display_name(dev));
      return true;
    };
    bool ignored = false;
    while (stop.recv_for(kWatchTick, ignored) == RecvStatus::Timeout) {
      const auto now = Clock::now();
      const auto& flow = *opened_->flow;
      heard = heard || flow.last_sound();
      const auto changes = changes_->load(std::memory_order_relaxed);
      // Following the default, a stream whose device went, or whose default changed,
      // goes on on the default there is now. A server may tell of a change before its
      // answers show it (PipeWire's default goes through its session manager): after
      // an event, the watch looks again for a while.
      if (changes != seen_changes) follow_until = now + kFollowAfterEvent;
      seen_changes = changes;
      if (auto failed = failure_->take()) {
        if (follows_default(selector_))
          if (auto target = target_device(false); target && target->id != recording) {
            errors_.tell(SourceNews::Kind::Failed, *failed);
            if (switch_to(*target)) continue;
            break;
          }
        errors_.send(*failed);
        break;
      }
      if (follows_default(selector_) && (now < follow_until || now - default_looked_at >= kDefaultLookEvery)) {
        default_looked_at = now;
        if (auto target = target_device(false); target && target->id != recording) {
          if (!switch_to(*target)) break;
          continue;
        }
      }
      if (opened_->stream->suspended()) {
        watched_since = now;
        continue;
      }
      if (now - std::max(flow.last(), watched_since) >= kFirstDataTimeout) {
        errors_.send(named(opened_->device) + std::string(kStalledText));
        break;
      }
      if (auto moved_to = opened_->stream->device_id(); moved_to && *moved_to != recording) {
        recording = *moved_to;
        const auto name = display_name_of(recording);
        errors_.tell(SourceNews::Kind::Recovered, "现在录制「" + name + "」", name);
      }
      const auto quiet_since = std::max(flow.last_sound().value_or(stream_since), stream_since);
      const bool flowing = now - flow.last() < 5 * kWatchTick;
      if (now - quiet_since < kListenAfter) silence_told = false;  // sound again: a new silence is told anew
      if (!flowing || now - quiet_since < kListenAfter) continue;
      if (host_->kind() == device::HostKind::Pulse &&
          (changes != listened_changes || now - listened_at >= kListenEvery)) {
        listened_changes = changes;
        listened_at = now;
        if (fresh_stream_hears_sound(stop)) {
          const auto device = opened_->device;
          errors_.tell(SourceNews::Kind::Failed, named(device) + "只送来静音,已重新打开", display_name(device));
          if (!switch_to(device)) break;
          continue;
        }
      }
      if (kind_ == SourceKind::Mic && heard && !silence_told && now - quiet_since >= kSilentAfterSound) {
        silence_told = true;
        errors_.tell(SourceNews::Kind::Silent, named(opened_->device) + "已连续 5 秒只送来数字静音",
                     display_name(opened_->device));
      }
    }
    // after a reported failure the session's supervisor stops this run
    stop.recv();
  }

 private:
  // The device this run opens: a chosen output's own monitor once the source has run
  // (the first monitor there is, at its first run only), else what the selector names.
  AudioResult<device::Device> target_device(bool later_run) {
    auto list = host_->list();
    if (!list) return std::unexpected(AudioError::device(list.error()));
    if (const auto* monitor = std::get_if<MonitorSelector>(&selector_);
        monitor && monitor->output_device_id && later_run) {
      if (auto own = monitor_of_output(*list, *monitor->output_device_id)) return *own;
      return std::unexpected(AudioError::no_device(*monitor->output_device_id));
    }
    return device_in(*list, selector_);
  }

  std::string display_name_of(const std::string& id) {
    if (auto list = host_->list())
      if (auto dev = by_id(*list, id)) return display_name(*dev);
    return id;
  }

  // Stream errors name the device and go to the watch, which may mend them; xruns
  // are only counted.
  device::ErrorCallback reporter(const device::Device& dev) {
    return
        [failure = failure_, xruns = xruns_, name = named(dev)](device::StreamErrorKind kind, const std::string& text) {
          if (kind == device::StreamErrorKind::Xrun) xruns->fetch_add(1, std::memory_order_relaxed);
          else failure->note(name + text);
        };
  }

  // A new stream in place of the current one, in the same format, so the pipeline
  // reads on as before. The old one ends first: the ring has one writer at a time.
  bool reopen(const device::Device& dev) {
    opened_.reset();
    auto opened = open_stream(*host_, dev, config_, stays_on_device(selector_), sink_, reporter(dev));
    if (!opened) {
      errors_.send(named(dev) + opened.error().message());
      return false;
    }
    opened_ = std::move(*opened);
    return true;
  }

  bool fresh_stream_hears_sound(Channel<bool>& stop) {
    auto probe = open_stream(*host_, opened_->device, config_, true, nullptr,
                             [](device::StreamErrorKind, const std::string&) {});
    if (!probe) return false;
    const auto deadline = Clock::now() + kListenWindow;
    bool ignored = false;
    while (!probe->flow->last_sound() && Clock::now() < deadline)
      if (stop.recv_for(std::chrono::milliseconds(20), ignored) != RecvStatus::Timeout) return false;
    return probe->flow->last_sound().has_value();
  }

  SourceKind kind_;
  DeviceSelector selector_;
  std::shared_ptr<RawSink> sink_;
  ErrorSender errors_;
  std::shared_ptr<std::atomic<std::uint64_t>> xruns_;
  std::shared_ptr<std::optional<device::HostKind>> first_host_;
  // server events seen by the host since it opened
  std::shared_ptr<std::atomic<std::uint64_t>> changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
  std::unique_ptr<device::Host> host_;
  device::InputConfig config_;
  std::optional<OpenedStream> opened_;
};

}  // namespace

bool is_monitor(const device::Device& device) {
  return device.monitor || (device.name && lower(*device.name).find("monitor") != std::string::npos);
}

AudioResult<device::Device> by_id(const device::DeviceList& list, const std::string& id) {
  if (const auto* d = find_in(list, id)) return *d;
  return std::unexpected(AudioError::no_device(id));
}

namespace {

std::vector<const device::Device*> monitor_candidates(const device::DeviceList& list) {
  std::vector<const device::Device*> candidates;
  for (const auto& d : list.devices)
    if (d.input && is_monitor(d)) candidates.push_back(&d);
  return candidates;
}

const device::Device* own_monitor(const std::vector<const device::Device*>& candidates, const device::Device& output) {
  // the server's own link from a monitor to its output device decides first
  for (const auto* c : candidates)
    if (c->monitor_of == output.id) return c;
  if (!output.name) return nullptr;
  std::string out = lower(*output.name);
  for (const auto* c : candidates) {
    std::string cand = lower(c->name.value_or(""));
    if (cand.find(out) != std::string::npos) return c;
    // an empty rest (a candidate named just "Monitor") says nothing about the output
    auto trimmed = trim_monitor_suffix(cand);
    if (!trimmed.empty() && out.find(trimmed) != std::string::npos) return c;
  }
  return nullptr;
}

}  // namespace

AudioResult<device::Device> pick_monitor(const device::DeviceList& list, const std::optional<std::string>& output_id) {
  const device::Device* output = output_id ? find_in(list, output_id) : find_in(list, list.default_output);
  auto candidates = monitor_candidates(list);
  if (candidates.empty()) return std::unexpected(AudioError::unsupported(UnsupportedReason::NoLoopbackSource));
  if (output)
    if (const auto* own = own_monitor(candidates, *output)) return *own;
  return *candidates.front();
}

std::optional<device::Device> monitor_of_output(const device::DeviceList& list, const std::string& output_id) {
  const auto* output = find_in(list, output_id);
  if (!output) return std::nullopt;
  if (const auto* own = own_monitor(monitor_candidates(list), *output)) return *own;
  return std::nullopt;
}

std::string display_name(const device::Device& device) { return device.name.value_or(device.id); }

std::string named(const device::Device& device) { return "「" + display_name(device) + "」"; }

AudioResult<device::Device> device_in(const device::DeviceList& list, const DeviceSelector& selector) {
  if (const auto* input = std::get_if<InputSelector>(&selector)) {
    if (input->device_id) return by_id(list, *input->device_id);
    if (const auto* d = find_in(list, list.default_input)) return *d;
    return std::unexpected(AudioError::no_device("默认麦克风"));
  }
  return pick_monitor(list, std::get<MonitorSelector>(selector).output_device_id);
}

AudioResult<device::Device> find_device_in(device::Host& host, const DeviceSelector& selector) {
  auto list = host.list();
  if (!list) return std::unexpected(AudioError::device(list.error()));
  return device_in(*list, selector);
}

bool accepted_format(device::SampleFormat format) {
  using device::SampleFormat;
  return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::U16 ||
         format == SampleFormat::F32;
}

std::optional<device::InputConfig> choose_fallback_config(const std::vector<device::InputRange>& ranges) {
  const device::InputRange* best = nullptr;
  int best_score = 0;
  for (const auto& r : ranges) {
    if (!accepted_format(r.format)) continue;
    bool is_float = r.format == device::SampleFormat::F32;
    int score = is_float ? (r.channels == 2 ? 4 : 3) : (r.channels == 2 ? 2 : 1);
    if (score > best_score) {
      best = &r;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  std::uint32_t rate = std::clamp<std::uint32_t>(48000, best->min_rate, std::max(best->min_rate, best->max_rate));
  return device::InputConfig{rate, best->channels, best->format};
}

std::size_t frames_estimate(device::HostKind host, std::uint32_t pulse_buffer_frames,
                            const std::vector<device::InputRange>* alsa_ranges, const device::InputConfig& config) {
  std::size_t estimate = 4096;
  if (host == device::HostKind::Pulse) {
    estimate = std::size_t{4} * pulse_buffer_frames;
  } else if (alsa_ranges) {
    std::optional<std::uint32_t> largest;
    for (const auto& r : *alsa_ranges)
      if (r.channels == config.channels && r.format == config.format && r.max_buffer)
        largest = std::max(largest.value_or(0), *r.max_buffer);
    if (largest) estimate = *largest;
  }
  return estimate >= 1 && estimate <= 65536 ? estimate : 4096;
}

void convert_samples(device::SampleFormat format, const void* data, std::size_t n, std::vector<float>& out) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  auto each = [&]<class T>(auto&& convert) {
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
      out.push_back(convert(v));
    }
  };
  switch (format) {
    case device::SampleFormat::F32: each.template operator()<float>([](float v) { return v; }); break;
    case device::SampleFormat::I16:
      each.template operator()<std::int16_t>([](std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; });
      break;
    case device::SampleFormat::I32:
      each.template operator()<std::int32_t>([](std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; });
      break;
    case device::SampleFormat::U16:
      each.template operator()<std::uint16_t>(
          [](std::uint16_t v) { return static_cast<float>(static_cast<int>(v) - 32768) * 0x1p-15f; });
      break;
    default: break;
  }
}

AudioResult<DeviceSelector> system_selector(const std::optional<std::string>& output_device_id) {
  auto [host, problem] = device::choose_host();
  // System audio is what the server plays: without an answering server there is
  // none, and a server that did not answer says nothing about its monitors.
  if (problem) return std::unexpected(AudioError::server_unavailable(std::string(device::problem_text(*problem))));
  auto list = host->list();
  if (!list) return std::unexpected(AudioError::server_unavailable(list.error()));
  for (const auto& d : list->devices)
    if (d.input && is_monitor(d)) return DeviceSelector{MonitorSelector{output_device_id}};
  return std::unexpected(AudioError::unsupported(UnsupportedReason::NoLoopbackSource));
}

AudioResult<std::unique_ptr<AudioSource>> system_source(const std::optional<std::string>& output_device_id) {
  auto selector = system_selector(output_device_id);
  if (!selector) return std::unexpected(selector.error());
  return std::make_unique<DeviceSource>(SourceKind::System, std::move(*selector));
}

// The capture thread's answer to a start, which a cancel or the bound may have given
// up on: an answer that comes after that is refused, and its stream is closed.
struct DeviceSource::StartReply {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<AudioResult<StreamInfo>> answer;
  bool given_up = false;

  bool give(AudioResult<StreamInfo> result) {
    {
      std::lock_guard lock(mutex);
      if (given_up || answer) return false;
      answer = std::move(result);
    }
    changed.notify_all();
    return true;
  }
  // The answer by the deadline, or none when there was none and the start is given up.
  std::optional<AudioResult<StreamInfo>> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, deadline, [&] { return answer || given_up; });
    if (!answer) given_up = true;
    return answer;
  }
  void give_up() {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      given_up = true;
    }
    changed.notify_all();
  }
};

DeviceSource::DeviceSource(SourceKind kind, DeviceSelector selector) : selector_(std::move(selector)), kind_(kind) {}

DeviceSource::~DeviceSource() { stop(); }

void DeviceSource::cancel_start() {
  std::lock_guard lock(starting_mutex_);
  cancelled_ = true;
  if (starting_) starting_->give_up();
}

AudioResult<StreamInfo> DeviceSource::start(RawSink sink, ErrorSender errors) {
  if (capture_.joinable()) return std::unexpected(AudioError::invalid_state("来源已在运行"));
  auto stop_signal = std::make_shared<Channel<bool>>();
  auto reply = std::make_shared<StartReply>();
  {
    std::lock_guard lock(starting_mutex_);
    if (cancelled_) return std::unexpected(AudioError::invalid_state("会话已结束"));
    starting_ = reply;
  }
  bool wait_first_data = std::holds_alternative<InputSelector>(selector_);
  std::jthread capture;
  try {
    capture = thread::spawn(
        "audio-" + std::string(to_text(kind_)),
        [kind = kind_, selector = selector_, sink = std::move(sink), errors = std::move(errors), xruns = xruns_,
         first_host = first_host_, reply, stop_signal, wait_first_data](std::stop_token) mutable {
          // an end without an answer (an exception of the device layer) is answered too
          struct Unanswered {
            StartReply& reply;
            ~Unanswered() { reply.give(std::unexpected(AudioError::device("采集线程意外退出"))); }
          } unanswered{*reply};
          Capture capture(kind, std::move(selector), std::make_shared<RawSink>(std::move(sink)), std::move(errors),
                          std::move(xruns), std::move(first_host));
          auto info = capture.open(wait_first_data);
          if (!info) {
            reply->give(std::unexpected(info.error()));
            return;
          }
          if (!reply->give(*info)) return;
          capture.watch(*stop_signal);
          capture.close();
        });
  } catch (const std::system_error& e) {
    std::lock_guard lock(starting_mutex_);
    starting_.reset();
    return std::unexpected(AudioError::device(e.what()));
  }
  auto answer = reply->wait_until(Clock::now() + kStartTimeout);
  bool cancelled = false;
  {
    std::lock_guard lock(starting_mutex_);
    starting_.reset();
    cancelled = cancelled_;
  }
  if (!answer) {
    // Cancelled, or the device layer hangs somewhere no bound of its own reaches: give
    // up on this thread; if it ever comes back it closes its stream and ends.
    stop_signal->close();
    capture.detach();
    if (cancelled) return std::unexpected(AudioError::invalid_state("会话已结束"));
    return std::unexpected(AudioError::no_data());
  }
  if (!*answer) {
    capture.join();
    return *answer;
  }
  stop_signal_ = std::move(stop_signal);
  capture_ = std::move(capture);
  return *answer;
}

void DeviceSource::stop() {
  {
    std::lock_guard lock(starting_mutex_);
    cancelled_ = false;
  }
  if (stop_signal_) {
    stop_signal_->close();
    stop_signal_.reset();
  }
  if (capture_.joinable()) capture_.join();
  auto xruns = xruns_->exchange(0);
  if (xruns != 0 && log::enabled(log::Level::Info, kLog))
    log::info(kLog, "{} 来源期间出现 {} 次 xrun(数据不连续 / 过载),未中断录音", to_text(kind_), xruns);
}

}  // namespace ostrel::audio
