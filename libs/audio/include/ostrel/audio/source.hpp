// Capture sources: one audio device turned into raw interleaved float samples in a
// ring. The microphone is an input device; the system audio is the monitor input
// that mirrors an output device.
#pragma once

#include "ostrel/audio/channel.hpp"
#include "ostrel/audio/device_layer.hpp"
#include "ostrel/audio/error.hpp"
#include "ostrel/audio/ring.hpp"
#include "ostrel/audio/types.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace ostrel::audio {

inline constexpr std::chrono::milliseconds kFirstDataTimeout{5000};
// How long a start may take in all before it fails with NoData: opening goes through
// several exchanges with the server (each bounded by device::kServerTimeout), then
// the microphone waits for its first data.
inline constexpr std::chrono::milliseconds kStartTimeout{20000};
// What a running source reports when its data stops for longer than kFirstDataTimeout
// (and the server has not suspended the device).
inline constexpr std::string_view kStalledText = "超过 5 秒没有收到音频数据";

// A stream error of one run of a source; `generation` tells runs apart, so an error
// of a stream that was already replaced is recognised as stale.
struct SourceError {
  std::uint64_t generation = 0;
  std::string text;
};

// What a running source mends by itself and the user is to hear of: its stream gave
// only silence and was opened anew (Failed, then Recovered), it records another
// device now (Recovered), it turned digitally silent after sound (Silent). The text
// names the device.
struct SourceNews {
  enum class Kind { Failed, Recovered, Silent };
  Kind kind = Kind::Failed;
  std::string message;
  std::string device;  // the name of the device the source records now, when it tells one
};

struct ErrorSender {
  std::shared_ptr<Channel<SourceError>> channel;
  std::uint64_t generation = 0;
  std::function<void(SourceNews)> news;  // none: nobody listens
  void send(std::string text) const { channel->try_send({generation, std::move(text)}); }
  void tell(SourceNews::Kind kind, std::string message, std::string device = {}) const {
    if (news) news({kind, std::move(message), std::move(device)});
  }
};

struct RawSink {
  SpscRing::Producer ring;
  std::shared_ptr<std::atomic<std::uint64_t>> overflow;  // device samples that did not fit
};

struct StreamInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual SourceKind kind() const = 0;
  virtual AudioResult<StreamInfo> start(RawSink sink, ErrorSender errors) = 0;
  virtual void stop() = 0;
  // From another thread: the start under way, or the next one, fails at once instead
  // of waiting for the device; the next stop() ends that.
  virtual void cancel_start() {}
  // Sources that do not deliver in real time get no gap filling in the track writer.
  virtual bool realtime() const { return true; }
};

struct InputSelector {
  std::optional<std::string> device_id;  // none: the default input device
};
struct MonitorSelector {
  std::optional<std::string> output_device_id;  // none: the default output device
};
using DeviceSelector = std::variant<InputSelector, MonitorSelector>;

class DeviceSource final : public AudioSource {
 public:
  DeviceSource(SourceKind kind, DeviceSelector selector);
  ~DeviceSource() override;  // stops a running capture
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  SourceKind kind() const override { return kind_; }
  AudioResult<StreamInfo> start(RawSink sink, ErrorSender errors) override;
  void stop() override;
  void cancel_start() override;

 private:
  struct StartReply;
  DeviceSelector selector_;
  std::mutex starting_mutex_;
  std::shared_ptr<StartReply> starting_;  // of the start under way
  bool cancelled_ = false;
  std::shared_ptr<Channel<bool>> stop_signal_;
  std::jthread capture_;
  std::shared_ptr<std::atomic<std::uint64_t>> xruns_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The host of the first run that held: later runs open on the same kind of host
  // only, so a server that is away for a moment is waited for, not replaced by
  // whatever ALSA offers meanwhile.
  std::shared_ptr<std::optional<device::HostKind>> first_host_ = std::make_shared<std::optional<device::HostKind>>();
  SourceKind kind_;
};

// The monitor selector for system audio, or Unsupported(NoLoopbackSource) when the
// host answered and offers no monitor input at all; a host that could not list its
// devices is a Device error with its text.
AudioResult<DeviceSelector> system_selector(const std::optional<std::string>& output_device_id);
AudioResult<std::unique_ptr<AudioSource>> system_source(const std::optional<std::string>& output_device_id);

// Device identity shared with the device list.
bool is_monitor(const device::Device& device);
// The device with this id in the host's enumeration; NoDevice with the id otherwise.
AudioResult<device::Device> by_id(const device::DeviceList& list, const std::string& id);
// Which device a selector opens, among `list` or among the host's devices.
AudioResult<device::Device> device_in(const device::DeviceList& list, const DeviceSelector& selector);
AudioResult<device::Device> find_device_in(device::Host& host, const DeviceSelector& selector);
// The monitor among `list` that belongs to the output device `output_id` (none: the
// default output); with no such monitor, the first there is.
AudioResult<device::Device> pick_monitor(const device::DeviceList& list, const std::optional<std::string>& output_id);
// The monitor that belongs to the output `output_id`, when there is one.
std::optional<device::Device> monitor_of_output(const device::DeviceList& list, const std::string& output_id);
// A device by its description, else its id; `named` quotes it for a message.
std::string display_name(const device::Device& device);
std::string named(const device::Device& device);

// Stream configuration when the default one cannot be had: the best-scored range
// with an accepted format, at 48 kHz clamped into its rate range.
std::optional<device::InputConfig> choose_fallback_config(const std::vector<device::InputRange>& ranges);
bool accepted_format(device::SampleFormat format);
// Samples a device buffer is expected to hold, for reserving the callback's scratch.
std::size_t frames_estimate(device::HostKind host, std::uint32_t pulse_buffer_frames,
                            const std::vector<device::InputRange>* alsa_ranges, const device::InputConfig& config);
// Converts one device buffer to float, appending to `out`.
void convert_samples(device::SampleFormat format, const void* data, std::size_t samples, std::vector<float>& out);

}  // namespace ostrel::audio
