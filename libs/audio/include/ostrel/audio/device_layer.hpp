// The audio device layer: a host (the sound server's client, or ALSA when no server
// answers) with its devices, their input configurations and input streams. Every
// call that waits on the server or a device is bounded and fails with a text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::audio::device {

enum class SampleFormat { I8, I16, I32, U8, U16, U32, F32, F64 };
std::string_view short_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct InputRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::uint32_t> min_buffer;  // frames; absent when the device cannot tell
  std::optional<std::uint32_t> max_buffer;
};

struct Device {
  std::string id;
  std::optional<std::string> name;
  bool input = false;
  bool output = false;
  // The server itself says this input mirrors an output device (its id, when known).
  bool monitor = false;
  std::optional<std::string> monitor_of;
  std::optional<InputConfig> native;  // the input's own format, when the host knows it
};

struct DeviceList {
  std::vector<Device> devices;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
};

enum class HostKind { Pulse, Alsa };
enum class StreamErrorKind { Xrun, Other };

struct StreamRequest {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // none: the layer's default
  SampleFormat format = SampleFormat::F32;
  // Fail instead of following the server when the device goes away.
  bool stay_on_device = false;
};

// Interleaved samples in the requested format; `samples` counts values, not frames.
using DataCallback = std::function<void(const void* data, std::size_t samples)>;
using ErrorCallback = std::function<void(StreamErrorKind kind, const std::string& text)>;

// A playing input stream; destroying it ends the capture and the callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual HostKind kind() const = 0;
  virtual std::expected<DeviceList, std::string> list() = 0;
  virtual std::expected<InputConfig, std::string> default_input_config(const Device& device) = 0;
  virtual std::expected<std::vector<InputRange>, std::string> input_ranges(const Device& device) = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input(const Device& device,
                                                                               const StreamRequest& request,
                                                                               DataCallback data,
                                                                               ErrorCallback error) = 0;
};

// How long any single exchange with the server or a device may take.
inline constexpr std::chrono::milliseconds kServerTimeout{3000};

// The sound server's client when a server answers within the time-out, else ALSA.
std::unique_ptr<Host> default_host();
std::unique_ptr<Host> pulse_host();  // null when no server answers
std::unique_ptr<Host> alsa_host();

}  // namespace ostrel::audio::device
