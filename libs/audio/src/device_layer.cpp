#include "ostrel/audio/device_layer.hpp"

namespace ostrel::audio::device {

namespace {

class SilentServerHost final : public Host {
 public:
  HostKind kind() const override { return HostKind::Pulse; }
  std::expected<DeviceList, std::string> list() override { return silent(); }
  std::expected<InputConfig, std::string> default_input_config(const Device&) override { return silent(); }
  std::expected<std::vector<InputRange>, std::string> input_ranges(const Device&) override { return silent(); }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input(const Device&, const StreamRequest&,
                                                                       DataCallback, ErrorCallback) override {
    return silent();
  }
  // DeviceDirectory reads this and chooses a host afresh at its next refresh.
  bool usable() const override { return false; }

 private:
  static std::unexpected<std::string> silent() { return std::unexpected(std::string(kServerSilent)); }
};

}  // namespace

std::string_view problem_text(ServerProblem problem) {
  return problem == ServerProblem::Silent ? kServerSilent : std::string_view("没有正在运行的音频服务器");
}

ChosenHost choose_host(std::function<void()> on_change) {
  auto host = pulse_host(std::move(on_change));
  if (host) return {std::move(*host), std::nullopt};
  if (host.error() == ServerProblem::Silent) return {silent_server_host(), ServerProblem::Silent};
  return {alsa_host(), ServerProblem::Absent};
}

// Drops the problem, so a caller that must tell silent from absent needs choose_host.
std::unique_ptr<Host> default_host() { return choose_host().host; }

std::unique_ptr<Host> silent_server_host() { return std::make_unique<SilentServerHost>(); }

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::F32: return "F32";
    // Leaves the switch for the final return, which also gives every path a value.
    case SampleFormat::F64: break;
  }
  return "F64";
}

}  // namespace ostrel::audio::device
