#include "ostrel/audio/processing.hpp"

#include "ostrel/base/log.hpp"

#include "gain_stage.hpp"

#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>
#include <system_wrappers/include/cpu_features_wrapper.h>

#include <algorithm>
#include <array>

// The library chooses its vector kernels by asking this. The packaged build answers
// only SSE2 and SSE3, although it carries the AVX2 kernels (which also use FMA), so
// the echo canceller's delay search and filters and the voice detector ran at half
// the width the processor has. This answers for AVX2 as the library's own detection
// does, with the operating system's consent to the wide registers (which the
// compiler's check includes).
//
// It replaces the library's definition only because the library is a static archive
// whose member defining it is never pulled into the link: a shared library, or a
// member that also defines something we use, would leave the library's answer in
// place (or fail the link). Written against libtgowt-dev 0~git20230105.5098730+dfsg-2;
// `FrameProcessor.TheLibraryPicksTheWidestKernelsTheProcessorHas` fails when it stops
// taking effect. Remove it once the packaged library's own answer names AVX2 (that
// test then passes without it).
namespace webrtc {
int GetCPUInfo(CPUFeature feature) {
  __builtin_cpu_init();
  switch (feature) {
    case kSSE2: return __builtin_cpu_supports("sse2");
    case kSSE3: return __builtin_cpu_supports("sse3");
    case kAVX2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return 0;
}
}  // namespace webrtc

namespace ostrel::audio {
namespace {
constexpr std::string_view kLog = "ostrel_audio::processing";
}

// One audio-processing block at 16 kHz mono with a capture and a render path.
class ProcessingBlock {
 public:
  ProcessingBlock(const SourceProcessing& switches, bool echo_canceller) {
    static const bool silenced = [] {
      rtc::LogMessage::LogToDebug(rtc::LS_NONE);
      return true;
    }();
    (void)silenced;
    webrtc::AudioProcessing::Config config;
    config.echo_canceller.enabled = echo_canceller;
    // the high-pass switch alone decides whether the filter runs
    config.echo_canceller.enforce_high_pass_filtering = false;
    config.high_pass_filter.enabled = switches.high_pass;
    config.gain_controller1.enabled = false;
    // the gain runs after the block, in `GainStage`
    config.gain_controller2.enabled = false;
    config.noise_suppression.enabled = switches.noise_suppression.has_value();
    if (switches.noise_suppression) {
      static constexpr std::array levels{webrtc::AudioProcessing::Config::NoiseSuppression::kLow,
                                         webrtc::AudioProcessing::Config::NoiseSuppression::kModerate,
                                         webrtc::AudioProcessing::Config::NoiseSuppression::kHigh,
                                         webrtc::AudioProcessing::Config::NoiseSuppression::kVeryHigh};
      config.noise_suppression.level = levels[static_cast<std::size_t>(*switches.noise_suppression)];
    }
    apm_ = webrtc::AudioProcessingBuilder().SetConfig(config).Create();
    if (switches.auto_gain) gain_.emplace();
  }

  // The library may refuse to build a block; such a block is no block.
  bool built() const { return apm_ != nullptr; }

  bool capture(const float* in, float* out, int delay_ms) {
    if (delay_ms >= 0) apm_->set_stream_delay_ms(delay_ms);
    const float* src[] = {in};
    float* dst[] = {out};
    if (apm_->ProcessStream(src, stream_, stream_, dst) != webrtc::AudioProcessing::kNoError) return false;
    if (gain_) gain_->apply(out);
    return true;
  }

  void render(const float* in) {
    const float* src[] = {in};
    float* dst[] = {render_out_.data()};
    const int rc = apm_->ProcessReverseStream(src, stream_, stream_, dst);
    // Once per run of failures: a render path that keeps failing would fill the log.
    if (rc != webrtc::AudioProcessing::kNoError && !render_failing_)
      log::warn(kLog, "回声参考处理失败(错误码 {}),失败期间的系统声音不参与回声消除", rc);
    render_failing_ = rc != webrtc::AudioProcessing::kNoError;
  }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> apm_;
  std::optional<GainStage> gain_;
  webrtc::StreamConfig stream_{static_cast<int>(kSampleRate), 1};
  std::array<float, kFrameSamples> render_out_{};
  bool render_failing_ = false;
};

std::optional<FrameProcessor> FrameProcessor::create(const ProcessingOptions& options, bool has_system_source) {
  const bool echo_cancel = has_system_source && options.mic.echo_cancel;
  SourceProcessing mic = options.mic;
  mic.echo_cancel = echo_cancel;
  const bool mic_needed = mic.needs_block();
  const bool system_needed = options.system.needs_block();
  if (!mic_needed && !system_needed) return std::nullopt;
  auto built = [](std::unique_ptr<ProcessingBlock> block) { return block->built() ? std::move(block) : nullptr; };
  FrameProcessor p;
  if (mic_needed) p.mic_ = built(std::make_unique<ProcessingBlock>(mic, echo_cancel));
  // the system block never cancels echo: its switch only makes the block exist
  if (system_needed) p.system_ = built(std::make_unique<ProcessingBlock>(options.system, false));
  if (!p.mic_ && !p.system_) return std::nullopt;
  p.echo_cancel_ = echo_cancel && p.mic_;
  p.delay_ms_ = echo_cancel ? std::clamp(options.echo_delay_hint_ms, 0, 500) : 0;
  return p;
}

FrameProcessor::FrameProcessor(FrameProcessor&&) noexcept = default;
FrameProcessor& FrameProcessor::operator=(FrameProcessor&&) noexcept = default;
FrameProcessor::~FrameProcessor() = default;

PcmFrame FrameProcessor::process(PcmFrame frame) {
  if (!frame.samples || frame.samples->size() != kFrameSamples) return frame;
  if (frame.source == SourceKind::System && echo_cancel_ && mic_) mic_->render(frame.samples->data());
  ProcessingBlock* block = frame.source == SourceKind::Mic ? mic_.get() : system_.get();
  if (!block) return frame;
  const int delay = block == mic_.get() && echo_cancel_ ? delay_ms_ : -1;
  if (!block->capture(frame.samples->data(), scratch_.data(), delay)) return frame;
  frame.samples = std::make_shared<const std::vector<float>>(scratch_);
  return frame;
}

namespace {
constexpr std::array<std::string_view, 4> kNoiseTexts{"low", "moderate", "high", "very_high"};
}

json::Value SourceProcessing::to_json() const {
  json::Value v = json::Value::object();
  v["echoCancel"] = echo_cancel;
  v["noiseSuppression"] = noise_suppression
                              ? json::Value(std::string(kNoiseTexts[static_cast<std::size_t>(*noise_suppression)]))
                              : json::Value(nullptr);
  v["autoGain"] = auto_gain;
  v["highPass"] = high_pass;
  return v;
}

json::Value ProcessingOptions::to_json() const {
  json::Value v = json::Value::object();
  v["mic"] = mic.to_json();
  v["system"] = system.to_json();
  v["echoDelayHintMs"] = echo_delay_hint_ms;
  return v;
}

}  // namespace ostrel::audio

namespace ostrel::json {

std::expected<audio::NoiseLevel, Error> Decode<audio::NoiseLevel>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(detail::type_error(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < audio::kNoiseTexts.size(); ++i)
    if (text == audio::kNoiseTexts[i]) return static_cast<audio::NoiseLevel>(i);
  return std::unexpected(
      Error{"unknown variant `" + text + "`, expected one of `low`, `moderate`, `high`, `very_high`"});
}

std::expected<audio::SourceProcessing, Error> Decode<audio::SourceProcessing>::read(const Value& v) {
  auto f = Fields::of(v, "SourceProcessing", {"echoCancel", "noiseSuppression", "autoGain", "highPass"});
  if (!f) return std::unexpected(f.error());
  if (v.is_array() && v.size() != 4)
    return std::unexpected(
        Error{"invalid length " + std::to_string(v.size()) + ", expected struct SourceProcessing with 4 elements"});
  audio::SourceProcessing out;
  auto echo = f->req<bool>("echoCancel");
  if (!echo) return std::unexpected(echo.error());
  auto noise = f->opt<audio::NoiseLevel>("noiseSuppression");
  if (!noise) return std::unexpected(noise.error());
  auto gain = f->req<bool>("autoGain");
  if (!gain) return std::unexpected(gain.error());
  auto high = f->req<bool>("highPass");
  if (!high) return std::unexpected(high.error());
  return audio::SourceProcessing{*echo, *noise, *gain, *high};
}

std::expected<audio::ProcessingOptions, Error> Decode<audio::ProcessingOptions>::read(const Value& v) {
  auto f = Fields::of(v, "ProcessingOptions", {"mic", "system", "echoDelayHintMs"});
  if (!f) return std::unexpected(f.error());
  if (v.is_array() && v.size() != 3)
    return std::unexpected(
        Error{"invalid length " + std::to_string(v.size()) + ", expected struct ProcessingOptions with 3 elements"});
  auto mic = f->req<audio::SourceProcessing>("mic");
  if (!mic) return std::unexpected(mic.error());
  auto system = f->req<audio::SourceProcessing>("system");
  if (!system) return std::unexpected(system.error());
  auto delay = f->req<std::int32_t>("echoDelayHintMs");
  if (!delay) return std::unexpected(delay.error());
  return audio::ProcessingOptions{*mic, *system, *delay};
}

}  // namespace ostrel::json
