// ALSA as the device layer when there is no sound server. It offers "default" and the
// cards' hardware devices, never the configuration's plugins, and never a PCM that
// routes to the sound server. A stream is read by a thread of its own that waits on
// the device with a time-out, so closing never hangs on a silent device.
#include "ostrel/audio/device_layer.hpp"

#include "ostrel/base/thread.hpp"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>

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

// The order is the preference: default_input_config takes the first entry the device accepts, so
// one that offers both float and 16-bit reports F32. A format without a row here, such as F64, is
// refused by build_input.
constexpr std::array<std::pair<SampleFormat, snd_pcm_format_t>, 5> kFormats{{
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
}};

std::string alsa_text(int err) { return snd_strerror(err); }

// Drops only the reference taken on ALSA's shared configuration tree. A definition found by search
// is a copy owned by the caller, which is why ConfigDelete frees that one whole.
struct ConfigUnref {
  void operator()(snd_config_t* c) const { snd_config_unref(c); }
};
struct ConfigDelete {
  void operator()(snd_config_t* c) const { snd_config_delete(c); }
};

// The text belongs to the node, so it is copied out. A missing key and a value that is not a
// string both give nullopt, which compares unequal to any type name.
std::optional<std::string> string_at(snd_config_t* conf, const char* key) {
  snd_config_t* node = nullptr;
  const char* text = nullptr;
  if (snd_config_search(conf, key, &node) < 0 || snd_config_get_string(node, &text) < 0 || !text) return std::nullopt;
  return std::string(text);
}

// Whether a PCM definition, or a PCM it is built on, is the sound server's plugin.
bool definition_routes_to_server(snd_config_t* top, snd_config_t* conf, int depth);

// Looks the name up and judges its definition; the two functions call each other along the chain
// of slaves. The depth limit ends a chain of definitions that name each other in a circle. A name
// that cannot be resolved counts as not routed, which leaves the error to snd_pcm_open.
bool name_routes_to_server(snd_config_t* top, const std::string& name, int depth) {
  snd_config_t* raw = nullptr;
  if (depth > 8 || snd_config_search_definition(top, "pcm", name.c_str(), &raw) < 0) return false;
  std::unique_ptr<snd_config_t, ConfigDelete> conf(raw);
  return definition_routes_to_server(top, conf.get(), depth);
}

bool definition_routes_to_server(snd_config_t* top, snd_config_t* conf, int depth) {
  if (string_at(conf, "type") == "pulse") return true;
  // A slave may be an inline definition or the name of another PCM, and playback and capture may
  // have different ones. If "default" has slave.pcm "x" and "x" has type pulse, the first call
  // finds the string, looks up "x" at depth 1 and returns true.
  for (const char* key : {"slave.pcm", "playback.pcm", "capture.pcm", "slave"}) {
    snd_config_t* node = nullptr;
    if (snd_config_search(conf, key, &node) < 0) continue;
    if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND) {
      if (definition_routes_to_server(top, node, depth + 1)) return true;
    } else if (const char* text = nullptr; snd_config_get_string(node, &text) >= 0 && text) {
      if (name_routes_to_server(top, text, depth + 1)) return true;
    }
  }
  return false;
}

// A PCM of the sound server's plugin would wait on that server, without a bound when
// it hangs; this layer exists for when there is no server, so such PCMs are useless.
bool routes_to_sound_server(const std::string& name) {
  snd_config_t* raw = nullptr;
  // Holding a reference keeps this tree alive while it is searched, even if another thread reloads
  // the configuration meanwhile.
  if (snd_config_update_ref(&raw) < 0) return false;
  std::unique_ptr<snd_config_t, ConfigUnref> top(raw);
  return name_routes_to_server(top.get(), name, 0);
}

// Opens the PCM and fills the parameters with everything the device can do, for callers to query
// or narrow. The routing check has to come before snd_pcm_open, because the open itself could
// already wait on the server.
std::expected<std::pair<Pcm, HwParams>, std::string> open_capture(const std::string& id, int mode) {
  if (routes_to_sound_server(id)) return std::unexpected(std::string("该设备经由音频服务器,而服务器不可用"));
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

// Owns the PCM and the thread that reads it; both callbacks run on that thread. The stream must
// not be destroyed from inside a callback, since the thread would then have to join itself.
class AlsaStream final : public InputStream {
 public:
  AlsaStream(Pcm pcm, std::size_t channels, std::uint32_t rate, std::size_t bytes_per_sample, DataCallback data,
             ErrorCallback error)
      : pcm_(std::move(pcm)),
        channels_(channels),
        rate_(rate),
        bytes_per_sample_(bytes_per_sample),
        data_(std::move(data)),
        error_(std::move(error)) {
    // Started in the body, when all members the loop uses are already built.
    reader_ = thread::spawn("alsa-capture", [this](std::stop_token stop) { read_loop(stop); });
  }
  ~AlsaStream() override {
    reader_.request_stop();
    reader_.join();
  }

 private:
  void read_loop(const std::stop_token& stop) {
    // Room for 4096 frames, the most one read asks for: 16384 bytes for two channels of 16-bit
    // samples. The two 4096s must change together, or a read could run past the end.
    std::vector<unsigned char> buffer(4096 * channels_ * bytes_per_sample_);
    const auto frames = static_cast<snd_pcm_uframes_t>(4096);
    while (!stop.stop_requested()) {
      // The time-out bounds how long the destructor waits for a silent device: the stop request is
      // seen again after at most about 100 ms. A negative result skips the read and goes through
      // the same error handling as a failed one.
      int ready = snd_pcm_wait(pcm_.get(), 100);
      if (ready == 0) continue;
      snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_.get(), buffer.data(), frames);
      // The PCM is non-blocking, so a wake-up without frames to read is no error.
      if (n == -EAGAIN) continue;
      // An overrun or a suspend. If recovery fails, control falls through to the next test, so the
      // same code is reported again as Other and the loop ends.
      if (n == -EPIPE || n == -ESTRPIPE) {
        error_(StreamErrorKind::Xrun, alsa_text(static_cast<int>(n)));
        if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) == 0) continue;
      }
      if (n < 0) {
        error_(StreamErrorKind::Other, alsa_text(static_cast<int>(n)));
        // The thread ends here while the stream object lives on; no more data or errors follow.
        return;
      }
      // what is still in the device's buffer was captured after these frames
      snd_pcm_sframes_t queued = 0;
      if (snd_pcm_delay(pcm_.get(), &queued) < 0 || queued < 0) queued = 0;
      // The age of the first frame just read. With 480 frames read, 480 still queued and a rate of
      // 48000, it is 960 * 1000000 / 48000 = 20000 microseconds.
      auto age = std::chrono::microseconds((static_cast<std::int64_t>(queued) + n) * 1'000'000 / rate_);
      // The count is in samples over all channels, not frames or bytes. The next read overwrites
      // the buffer, so the callback must copy what it wants to keep.
      data_(buffer.data(), static_cast<std::size_t>(n) * channels_, Clock::now() - age);
    }
  }

  Pcm pcm_;
  std::size_t channels_;
  std::uint32_t rate_;
  std::size_t bytes_per_sample_;
  DataCallback data_;
  ErrorCallback error_;
  std::jthread reader_;
};

// "default", described by its hint, unless it routes to the sound server.
std::optional<Device> default_device() {
  if (routes_to_sound_server("default")) return std::nullopt;
  Device d;
  d.id = "default";
  d.name = "Default";
  // Both sides hold unless the hint names one; ALSA leaves IOID out for a PCM that does both.
  d.input = d.output = true;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return d;
  for (void** h = hints; *h; ++h) {
    std::unique_ptr<char, decltype(&free)> name(snd_device_name_get_hint(*h, "NAME"), &free);
    if (!name || std::string_view(name.get()) != "default") continue;
    std::unique_ptr<char, decltype(&free)> desc(snd_device_name_get_hint(*h, "DESC"), &free);
    std::unique_ptr<char, decltype(&free)> ioid(snd_device_name_get_hint(*h, "IOID"), &free);
    // A description can span several lines and only the first becomes the name; without a line
    // break, find returns npos and substr keeps it whole.
    if (desc) d.name = std::string(desc.get()).substr(0, std::string_view(desc.get()).find('\n'));
    if (ioid) {
      d.input = std::string_view(ioid.get()) == "Input";
      d.output = std::string_view(ioid.get()) == "Output";
    }
    break;
  }
  snd_device_name_free_hint(hints);
  return d;
}

struct CtlClose {
  void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};

// The card's PCM devices as "hw:CARD=<id>,DEV=<n>", with the sides their hardware has.
void add_card(int card, DeviceList& out) {
  snd_ctl_t* raw = nullptr;
  if (snd_ctl_open(&raw, ("hw:" + std::to_string(card)).c_str(), SND_CTL_NONBLOCK) < 0) return;
  std::unique_ptr<snd_ctl_t, CtlClose> ctl(raw);
  snd_ctl_card_info_t* card_info = nullptr;
  snd_pcm_info_t* pcm_info = nullptr;
  snd_ctl_card_info_alloca(&card_info);
  snd_pcm_info_alloca(&pcm_info);
  if (snd_ctl_card_info(ctl.get(), card_info) < 0) return;
  const std::string card_id = snd_ctl_card_info_get_id(card_info);
  const std::string card_name = snd_ctl_card_info_get_name(card_info);
  // Passing -1 asks for the first device, and -1 comes back after the last.
  for (int dev = -1; snd_ctl_pcm_next_device(ctl.get(), &dev) == 0 && dev >= 0;) {
    Device d;
    // Uses the card's id text instead of its index, which can change with the order in which cards
    // are found. Card "PCH", device 0 becomes "hw:CARD=PCH,DEV=0".
    d.id = "hw:CARD=" + card_id + ",DEV=" + std::to_string(dev);
    snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(dev));
    snd_pcm_info_set_subdevice(pcm_info, 0);
    for (auto [stream, side] : {std::pair{SND_PCM_STREAM_CAPTURE, &d.input}, {SND_PCM_STREAM_PLAYBACK, &d.output}}) {
      snd_pcm_info_set_stream(pcm_info, stream);
      // The query fails for a side the device lacks, so success is what sets the flag. When both
      // sides exist, the playback name replaces the capture name.
      if (snd_ctl_pcm_info(ctl.get(), pcm_info) < 0) continue;
      *side = true;
      d.name = card_name + ", " + snd_pcm_info_get_name(pcm_info);
    }
    if (d.input || d.output) out.devices.push_back(std::move(d));
  }
}

// Keeps no state: each query opens the PCM anew and closes it on return, and only build_input
// passes it on, to the stream.
class AlsaHost final : public Host {
 public:
  HostKind kind() const override { return HostKind::Alsa; }

  std::expected<DeviceList, std::string> list() override {
    DeviceList out;
    if (auto def = default_device()) {
      // The id is copied before the device is moved into the list.
      out.default_input = out.default_output = def->id;
      out.devices.push_back(std::move(*def));
    }
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) add_card(card, out);
    return out;
  }

  // Narrows the parameters without installing them. The format goes first so that channels and
  // rate are picked among those it allows. The "near" calls write back what they chose: a mono
  // device limited to 44100 turns the wished 2 and 48000 into 1 and 44100.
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

  // Yields one range per accepted format and channel count, up to 8 channels: two formats on a
  // device with 1 to 2 channels give four. The rate and buffer limits are read before any format
  // is set, so all ranges share them.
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
    // Buffer limits are given only when both ends are known.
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

  std::expected<std::unique_ptr<InputStream>, std::string> build_input(const Device& device, const StreamRequest& req,
                                                                       DataCallback data,
                                                                       ErrorCallback error) override {
    auto alsa_format = SND_PCM_FORMAT_UNKNOWN;
    for (auto [format, alsa] : kFormats)
      if (format == req.format) alsa_format = alsa;
    if (alsa_format == SND_PCM_FORMAT_UNKNOWN)
      return std::unexpected("不支持的采样格式:" + std::string(short_name(req.format)));
    auto opened = open_capture(device.id, SND_PCM_NONBLOCK);
    if (!opened) return std::unexpected(opened.error());
    auto& [pcm, hw] = *opened;
    // Each step runs only if those before it succeeded, so err holds the first failure. Channels
    // and rate are set exactly, not to the nearest, because AlsaStream computes buffer sizes and
    // ages from the requested values.
    int err = snd_pcm_hw_params_set_access(pcm.get(), hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm.get(), hw.get(), alsa_format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm.get(), hw.get(), req.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm.get(), hw.get(), req.sample_rate, 0);
    if (err >= 0 && req.buffer_frames) {
      // The requested frames set the period, not the whole buffer, and the device may settle on a
      // near value.
      snd_pcm_uframes_t period = *req.buffer_frames;
      err = snd_pcm_hw_params_set_period_size_near(pcm.get(), hw.get(), &period, nullptr);
    }
    if (err >= 0) err = snd_pcm_hw_params(pcm.get(), hw.get());
    // Started explicitly because read_loop waits before its first read, and waiting does not start
    // a prepared capture.
    if (err >= 0) err = snd_pcm_start(pcm.get());
    if (err < 0) return std::unexpected(alsa_text(err));
    auto bytes = static_cast<std::size_t>(snd_pcm_format_physical_width(alsa_format) / 8);
    return std::make_unique<AlsaStream>(std::move(pcm), req.channels, req.sample_rate, bytes, std::move(data),
                                        std::move(error));
  }
};

}  // namespace

std::unique_ptr<Host> alsa_host() { return std::make_unique<AlsaHost>(); }

}  // namespace ostrel::audio::device
