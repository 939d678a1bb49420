// ALSA as the device layer when no sound server answers. Devices are the PCM names
// of the configuration's hints; a stream is read by a thread of its own that waits
// on the device with a time-out, so closing never hangs on a silent device.
#include "ostrel/audio/device_layer.hpp"

#include "ostrel/base/thread.hpp"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>

namespace ostrel::audio::device {
namespace {

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

constexpr std::array<std::pair<SampleFormat, snd_pcm_format_t>, 5> kFormats{{
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
}};

std::string alsa_text(int err) { return snd_strerror(err); }

std::expected<std::pair<Pcm, HwParams>, std::string> open_capture(const std::string& id, int mode) {
  snd_pcm_t* raw = nullptr;
  if (int err = snd_pcm_open(&raw, id.c_str(), SND_PCM_STREAM_CAPTURE, mode); err < 0)
    return std::unexpected(alsa_text(err));
  Pcm pcm(raw);
  snd_pcm_hw_params_t* params = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&params); err < 0) return std::unexpected(alsa_text(err));
  HwParams hw(params);
  if (int err = snd_pcm_hw_params_any(pcm.get(), hw.get()); err < 0) return std::unexpected(alsa_text(err));
  return std::pair{std::move(pcm), std::move(hw)};
}

class AlsaStream final : public InputStream {
 public:
  AlsaStream(Pcm pcm, std::size_t channels, std::size_t bytes_per_sample, DataCallback data, ErrorCallback error)
      : pcm_(std::move(pcm)), channels_(channels), bytes_per_sample_(bytes_per_sample), data_(std::move(data)),
        error_(std::move(error)) {
    reader_ = thread::spawn("alsa-capture", [this](std::stop_token stop) { read_loop(stop); });
  }
  ~AlsaStream() override {
    reader_.request_stop();
    reader_.join();
  }

 private:
  void read_loop(const std::stop_token& stop) {
    std::vector<unsigned char> buffer(4096 * channels_ * bytes_per_sample_);
    const auto frames = static_cast<snd_pcm_uframes_t>(4096);
    while (!stop.stop_requested()) {
      int ready = snd_pcm_wait(pcm_.get(), 100);
      if (ready == 0) continue;
      snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_.get(), buffer.data(), frames);
      if (n == -EAGAIN) continue;
      if (n == -EPIPE || n == -ESTRPIPE) {
        error_(StreamErrorKind::Xrun, alsa_text(static_cast<int>(n)));
        if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) == 0) continue;
      }
      if (n < 0) {
        error_(StreamErrorKind::Other, alsa_text(static_cast<int>(n)));
        return;
      }
      data_(buffer.data(), static_cast<std::size_t>(n) * channels_);
    }
  }

  Pcm pcm_;
  std::size_t channels_;
  std::size_t bytes_per_sample_;
  DataCallback data_;
  ErrorCallback error_;
  std::jthread reader_;
};

class AlsaHost final : public Host {
 public:
  HostKind kind() const override { return HostKind::Alsa; }

  std::expected<DeviceList, std::string> list() override {
    void** hints = nullptr;
    if (int err = snd_device_name_hint(-1, "pcm", &hints); err < 0) return std::unexpected(alsa_text(err));
    DeviceList out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name && std::string_view(name) != "null") {
        Device d;
        d.id = name;
        std::string description = desc ? desc : name;
        d.name = description.substr(0, description.find('\n'));
        d.input = !ioid || std::string_view(ioid) == "Input";
        d.output = !ioid || std::string_view(ioid) == "Output";
        if (d.id == "default") {
          if (d.input) out.default_input = d.id;
          if (d.output) out.default_output = d.id;
        }
        out.devices.push_back(std::move(d));
      }
      free(name);
      free(desc);
      free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  std::expected<InputConfig, std::string> default_input_config(const Device& device) override {
    auto opened = open_capture(device.id, SND_PCM_NONBLOCK);
    if (!opened) return std::unexpected(opened.error());
    auto& [pcm, hw] = *opened;
    for (auto [format, alsa] : kFormats) {
      if (snd_pcm_hw_params_test_format(pcm.get(), hw.get(), alsa) != 0) continue;
      unsigned rate = 48000;
      unsigned channels = 2;
      snd_pcm_hw_params_set_format(pcm.get(), hw.get(), alsa);
      snd_pcm_hw_params_set_channels_near(pcm.get(), hw.get(), &channels);
      snd_pcm_hw_params_set_rate_near(pcm.get(), hw.get(), &rate, nullptr);
      return InputConfig{rate, static_cast<std::uint16_t>(channels), format};
    }
    return std::unexpected(std::string("设备没有可用的采样格式"));
  }

  std::expected<std::vector<InputRange>, std::string> input_ranges(const Device& device) override {
    auto opened = open_capture(device.id, SND_PCM_NONBLOCK);
    if (!opened) return std::unexpected(opened.error());
    auto& [pcm, hw] = *opened;
    unsigned min_rate = 0, max_rate = 0, min_ch = 0, max_ch = 0;
    snd_pcm_uframes_t min_buf = 0, max_buf = 0;
    snd_pcm_hw_params_get_rate_min(hw.get(), &min_rate, nullptr);
    snd_pcm_hw_params_get_rate_max(hw.get(), &max_rate, nullptr);
    snd_pcm_hw_params_get_channels_min(hw.get(), &min_ch);
    snd_pcm_hw_params_get_channels_max(hw.get(), &max_ch);
    bool buffers = snd_pcm_hw_params_get_buffer_size_min(hw.get(), &min_buf) == 0 &&
                   snd_pcm_hw_params_get_buffer_size_max(hw.get(), &max_buf) == 0;
    std::vector<InputRange> out;
    for (auto [format, alsa] : kFormats) {
      if (snd_pcm_hw_params_test_format(pcm.get(), hw.get(), alsa) != 0) continue;
      for (unsigned ch = std::max(min_ch, 1u); ch <= std::min(max_ch, 8u); ++ch) {
        InputRange r{static_cast<std::uint16_t>(ch), min_rate, max_rate, format, {}, {}};
        if (buffers) {
          r.min_buffer = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(min_buf, UINT32_MAX));
          r.max_buffer = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(max_buf, UINT32_MAX));
        }
        out.push_back(r);
      }
    }
    return out;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input(const Device& device,
                                                                       const StreamRequest& req, DataCallback data,
                                                                       ErrorCallback error) override {
    auto alsa_format = SND_PCM_FORMAT_UNKNOWN;
    for (auto [format, alsa] : kFormats)
      if (format == req.format) alsa_format = alsa;
    if (alsa_format == SND_PCM_FORMAT_UNKNOWN) return std::unexpected("不支持的采样格式:" + std::string(short_name(req.format)));
    auto opened = open_capture(device.id, SND_PCM_NONBLOCK);
    if (!opened) return std::unexpected(opened.error());
    auto& [pcm, hw] = *opened;
    int err = snd_pcm_hw_params_set_access(pcm.get(), hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm.get(), hw.get(), alsa_format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm.get(), hw.get(), req.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm.get(), hw.get(), req.sample_rate, 0);
    if (err >= 0 && req.buffer_frames) {
      snd_pcm_uframes_t period = *req.buffer_frames;
      err = snd_pcm_hw_params_set_period_size_near(pcm.get(), hw.get(), &period, nullptr);
    }
    if (err >= 0) err = snd_pcm_hw_params(pcm.get(), hw.get());
    if (err >= 0) err = snd_pcm_start(pcm.get());
    if (err < 0) return std::unexpected(alsa_text(err));
    auto bytes = static_cast<std::size_t>(snd_pcm_format_physical_width(alsa_format) / 8);
    return std::make_unique<AlsaStream>(std::move(pcm), req.channels, bytes, std::move(data), std::move(error));
  }
};

}  // namespace

std::unique_ptr<Host> alsa_host() { return std::make_unique<AlsaHost>(); }

}  // namespace ostrel::audio::device
