// The audio device layer: a host (the sound server's client, or ALSA when there is no
// server) with its devices, their input configurations and input streams. Every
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

using Clock = std::chrono::steady_clock;

// Interleaved samples in the requested format; `samples` counts values, not frames.
// `captured` is when the buffer's first frame was captured, as the server or the
// device reports it (for a monitor: when the output played it).
using DataCallback = std::function<void(const void* data, std::size_t samples, Clock::time_point captured)>;
using ErrorCallback = std::function<void(StreamErrorKind kind, const std::string& text)>;

// A playing input stream; destroying it ends the capture and the callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // The server has suspended the device: no data comes meanwhile, and that is no fault.
  virtual bool suspended() const { return false; }
  // The id of the device the stream records now: the server may have moved it to
  // another since it opened. None when the layer cannot tell.
  virtual std::optional<std::string> device_id() const { return std::nullopt; }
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
  // False while the host knows that its devices have not changed since its last
  // successful list(); a host that cannot tell answers true.
  virtual bool may_have_changed() const { return true; }
  // False once the host's connection is gone for good; a new host is needed.
  virtual bool usable() const { return true; }
  // True while the host hears of every change of its devices as it happens.
  virtual bool follows_changes() const { return false; }
};

// How long any single exchange with the server or a device may take.
inline constexpr std::chrono::milliseconds kServerTimeout{3000};

// The text of every failure caused by a server that accepts connections but does
// not answer.
inline constexpr std::string_view kServerSilent = "音频服务器无响应";

enum class ServerProblem {
  Absent,  // nothing listens: ALSA serves instead
  Silent,  // it does not answer within the time-out
};

// The text of a server fault, as a failure names it.
std::string_view problem_text(ServerProblem problem);

// The sound server's client when a server answers within the time-out. With no
// server at all, ALSA. A server that is there but silent gets no ALSA fallback:
// ALSA's own configuration would wait on the same server without any bound, so
// every call of the host fails with kServerSilent instead.
struct ChosenHost {
  std::unique_ptr<Host> host;
  std::optional<ServerProblem> server_problem;  // none: the host is the server's client
};
// With `on_change`, the server's client follows its device events (see pulse_host).
ChosenHost choose_host(std::function<void()> on_change = {});
std::unique_ptr<Host> default_host();
// With `on_change`, the host follows the server's device events, so that
// may_have_changed() can answer false; `on_change` runs on the server client's thread
// (it must not block) at each event and when the connection breaks.
std::expected<std::unique_ptr<Host>, ServerProblem> pulse_host(std::function<void()> on_change = {});
std::unique_ptr<Host> alsa_host();
std::unique_ptr<Host> silent_server_host();

}  // namespace ostrel::audio::device
