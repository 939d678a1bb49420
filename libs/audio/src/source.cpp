#include "ostrel/audio/source.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>

namespace ostrel::audio {
namespace {

constexpr std::string_view kLog = "ostrel_audio::source";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

// What the data callback tells the capture thread: that data came at all, and when
// it last came.
struct DataFlow {
  std::atomic<bool> arrived{false};
  std::promise<void> first;
  std::atomic<Clock::rep> last_at{0};

  void on_buffer() {
    last_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (!arrived.exchange(true, std::memory_order_acq_rel)) first.set_value();
  }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_at.load(std::memory_order_relaxed))); }
};

struct OpenedStream {
  std::unique_ptr<device::InputStream> stream;
  StreamInfo info;
  std::shared_ptr<DataFlow> flow;
};

bool stays_on_device(const DeviceSelector& selector) {
  // A monitor must never drift onto another input (it would record a microphone as
  // system audio), and a chosen microphone must not silently become another one.
  if (const auto* input = std::get_if<InputSelector>(&selector)) return input->device_id.has_value();
  return true;
}

AudioResult<OpenedStream> build_stream(const DeviceSelector& selector, RawSink sink, const ErrorSender& errors,
                                       std::shared_ptr<std::atomic<std::uint64_t>> xruns) {
  auto [host, problem] = device::choose_host();
  // without a server there is no system audio; only a microphone tries ALSA
  auto server_fault = [&] { return AudioError::server_unavailable(std::string(device::problem_text(*problem))); };
  if (problem == device::ServerProblem::Silent || (problem && std::holds_alternative<MonitorSelector>(selector)))
    return std::unexpected(server_fault());
  auto failed = [&](AudioError e) { return std::unexpected(problem ? server_fault() : std::move(e)); };
  auto dev = find_device_in(*host, selector);
  if (!dev) return failed(dev.error());

  device::InputConfig config;
  if (auto def = host->default_input_config(*dev)) {
    config = *def;
  } else {
    log::warn(kLog, "取默认流配置失败({}),改从支持列表里挑选", def.error());
    auto ranges = host->input_ranges(*dev);
    if (!ranges) return failed(AudioError::device(ranges.error()));
    auto chosen = choose_fallback_config(*ranges);
    if (!chosen) return failed(AudioError::device("没有可用的流配置:" + def.error()));
    config = *chosen;
  }
  if (!accepted_format(config.format))
    return std::unexpected(AudioError::device("不支持的采样格式:" + std::string(device::short_name(config.format))));

  device::StreamRequest request{config.channels, config.sample_rate, std::nullopt, config.format,
                                stays_on_device(selector)};
  std::size_t estimate = 0;
  if (host->kind() == device::HostKind::Pulse) {
    // 50 ms fragments: each wakes the server's client, the pipeline and the threads
    // after it once, and the capture times come from the server, not from arrival
    request.buffer_frames = std::max<std::uint32_t>(config.sample_rate / 20, 1);
    estimate = frames_estimate(host->kind(), *request.buffer_frames, nullptr, config);
  } else {
    auto ranges = host->input_ranges(*dev);
    estimate = frames_estimate(host->kind(), 0, ranges ? &*ranges : nullptr, config);
  }
  std::vector<float> scratch;
  scratch.reserve(std::max<std::size_t>(8192, estimate * std::max<std::size_t>(config.channels, 1)));

  auto flow = std::make_shared<DataFlow>();
  auto on_data = [format = config.format, scratch = std::move(scratch), sink = std::move(sink),
                  flow](const void* data, std::size_t n, Clock::time_point captured) mutable {
    flow->on_buffer();
    scratch.clear();
    convert_samples(format, data, n, scratch);
    std::size_t written = sink.ring.push(scratch, captured);
    if (written < scratch.size()) sink.overflow->fetch_add(scratch.size() - written, std::memory_order_relaxed);
  };
  // the device layer's own text: the session reports it as it is
  auto on_error = [errors, xruns](device::StreamErrorKind kind, const std::string& text) {
    if (kind == device::StreamErrorKind::Xrun)
      xruns->fetch_add(1, std::memory_order_relaxed);
    else
      errors.send(text);
  };
  auto stream = host->build_input(*dev, request, std::move(on_data), std::move(on_error));
  if (!stream) return failed(AudioError::device(stream.error()));
  return OpenedStream{std::move(*stream), {config.sample_rate, config.channels}, flow};
}

// Until the stop: a stream whose data stops for longer than the first-data bound,
// while the server does not say it suspended the device, is reported as failed.
void watch_until_stopped(Channel<bool>& stop, const OpenedStream& opened, const ErrorSender& errors) {
  auto watched_since = Clock::now();
  bool ignored = false;
  for (;;) {
    const auto quiet_since = std::max(opened.flow->last(), watched_since);
    const auto due = quiet_since + kFirstDataTimeout;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    if (stop.recv_for(std::max(wait, std::chrono::milliseconds(1)), ignored) != RecvStatus::Timeout) return;
    const auto now = Clock::now();
    if (opened.stream->suspended()) {
      watched_since = now;
      continue;
    }
    if (now - std::max(opened.flow->last(), watched_since) >= kFirstDataTimeout) {
      errors.send(std::string(kStalledText));
      stop.recv();
      return;
    }
  }
}

}  // namespace

bool is_monitor(const device::Device& device) {
  return device.monitor || (device.name && lower(*device.name).find("monitor") != std::string::npos);
}

AudioResult<device::Device> by_id(const device::DeviceList& list, const std::string& id) {
  if (const auto* d = find_in(list, id)) return *d;
  return std::unexpected(AudioError::no_device(id));
}

AudioResult<device::Device> pick_monitor(const device::DeviceList& list, const std::optional<std::string>& output_id) {
  const device::Device* output = output_id ? find_in(list, output_id) : find_in(list, list.default_output);
  std::vector<const device::Device*> candidates;
  for (const auto& d : list.devices)
    if (d.input && is_monitor(d)) candidates.push_back(&d);
  if (candidates.empty()) return std::unexpected(AudioError::unsupported(UnsupportedReason::NoLoopbackSource));
  if (output) {
    // the server's own link from a monitor to its output device decides first
    for (const auto* c : candidates)
      if (c->monitor_of == output->id) return *c;
    if (output->name) {
      std::string out = lower(*output->name);
      for (const auto* c : candidates) {
        std::string cand = lower(c->name.value_or(""));
        if (cand.find(out) != std::string::npos) return *c;
        // an empty rest (a candidate named just "Monitor") says nothing about the output
        auto trimmed = trim_monitor_suffix(cand);
        if (!trimmed.empty() && out.find(trimmed) != std::string::npos) return *c;
      }
    }
  }
  return *candidates.front();
}

AudioResult<device::Device> find_device_in(device::Host& host, const DeviceSelector& selector) {
  auto list = host.list();
  if (!list) return std::unexpected(AudioError::device(list.error()));
  if (const auto* input = std::get_if<InputSelector>(&selector)) {
    if (input->device_id) return by_id(*list, *input->device_id);
    if (const auto* d = find_in(*list, list->default_input)) return *d;
    return std::unexpected(AudioError::no_device("默认麦克风"));
  }
  return pick_monitor(*list, std::get<MonitorSelector>(selector).output_device_id);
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
    case device::SampleFormat::F32:
      each.template operator()<float>([](float v) { return v; });
      break;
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
    default:
      break;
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
        [selector = selector_, sink = std::move(sink), errors = std::move(errors), xruns = xruns_, reply, stop_signal,
         wait_first_data](std::stop_token) mutable {
          // an end without an answer (an exception of the device layer) is answered too
          struct Unanswered {
            StartReply& reply;
            ~Unanswered() { reply.give(std::unexpected(AudioError::device("采集线程意外退出"))); }
          } unanswered{*reply};
          auto opened = build_stream(selector, std::move(sink), errors, xruns);
          if (!opened) {
            reply->give(std::unexpected(opened.error()));
            return;
          }
          if (wait_first_data) {
            auto first = opened->flow->first.get_future();
            // one more look after the bound: data of its last moment still counts
            if (first.wait_for(kFirstDataTimeout) != std::future_status::ready &&
                !opened->flow->arrived.load(std::memory_order_acquire)) {
              opened->stream.reset();
              reply->give(std::unexpected(AudioError::no_data()));
              return;
            }
          }
          if (!reply->give(opened->info)) return;
          watch_until_stopped(*stop_signal, *opened, errors);
          opened->stream.reset();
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
