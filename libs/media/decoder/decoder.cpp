// The built-in decoder, as the module the client opens on the first import: the
// first audio track of a file, mixed to mono, converted to 16 kHz and written as the
// recordings' WAV format. Files are untrusted: only the listed containers and codecs
// are opened, and nothing but the one file is read.
#include "abi.hpp"

#include "ostrel/audio/resampler.hpp"
#include "ostrel/audio/wav.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/media/decode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t kTargetRate = 16'000;
constexpr int kReadBuffer = 64 << 10;
// The demuxers opened at all: WAV, AIFF, CAF, MP4/M4A, Matroska/WebM, Ogg, MPEG audio,
// FLAC and ADTS AAC. Each name matches the demuxer whose name list holds it.
constexpr const char* kFormatWhitelist = "wav,aiff,caf,mov,matroska,ogg,mp3,flac,aac";

struct Failure {
  int kind = kOstrelDecodeFailed;
  std::string text;
};
template <class T = void>
using Result = std::expected<T, Failure>;

Failure failed(std::string text) { return {kOstrelDecodeFailed, std::move(text)}; }
Failure io_failure(const IoError& e) { return {kOstrelDecodeIo, e.message}; }
Failure cancelled() { return {kOstrelDecodeCancelled, {}}; }

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// PCM, ADPCM, MPEG audio layers I to III, AAC, ALAC, FLAC and Vorbis.
bool allowed_codec(AVCodecID id) {
  if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;
  if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB) return true;
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS: return true;
    default: return false;
  }
}

// The source file behind libavformat's reads: nothing else is ever opened.
struct SourceFile {
  int fd = -1;
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }

  std::optional<std::int64_t> size() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
  }

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<SourceFile*>(opaque);
    for (;;) {
      ssize_t n = ::read(self->fd, buf, static_cast<std::size_t>(size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<SourceFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
      off_t here = ::lseek(self->fd, 0, SEEK_CUR);
      off_t size = ::lseek(self->fd, 0, SEEK_END);
      ::lseek(self->fd, here, SEEK_SET);
      return size;
    }
    off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// libavformat and libavcodec objects of one decode, freed in the right order.
struct Demuxer {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Demuxer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

template <class T>
float to_unit(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(v) - 128.0f) / 128.0f;
  else if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(v) / 32768.0f;
  else if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(v) / 2147483648.0f;
  else if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<float>(v) / 9223372036854775808.0f;
  else return static_cast<float>(v);
}

// The mean of the channels of every frame, summed in channel order.
template <class T>
void mix_typed(const AVFrame* f, int channels, bool planar, std::vector<float>& mono) {
  const int n = f->nb_samples;
  mono.resize(static_cast<std::size_t>(n));
  const float divisor = static_cast<float>(channels);
  if (planar) {
    const T* first = reinterpret_cast<const T*>(f->extended_data[0]);
    for (int i = 0; i < n; ++i) mono[static_cast<std::size_t>(i)] = to_unit(first[i]);
    for (int ch = 1; ch < channels; ++ch) {
      const T* data = reinterpret_cast<const T*>(f->extended_data[ch]);
      for (int i = 0; i < n; ++i) mono[static_cast<std::size_t>(i)] += to_unit(data[i]);
    }
  } else {
    const T* data = reinterpret_cast<const T*>(f->extended_data[0]);
    for (int i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (int ch = 0; ch < channels; ++ch) sum += to_unit(data[i * channels + ch]);
      mono[static_cast<std::size_t>(i)] = sum;
    }
  }
  if (channels > 1)
    for (auto& s : mono) s /= divisor;
}

bool mix_to_mono(const AVFrame* f, int channels, std::vector<float>& mono) {
  auto format = static_cast<AVSampleFormat>(f->format);
  bool planar = av_sample_fmt_is_planar(format);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: mix_typed<std::uint8_t>(f, channels, planar, mono); return true;
    case AV_SAMPLE_FMT_S16: mix_typed<std::int16_t>(f, channels, planar, mono); return true;
    case AV_SAMPLE_FMT_S32: mix_typed<std::int32_t>(f, channels, planar, mono); return true;
    case AV_SAMPLE_FMT_S64: mix_typed<std::int64_t>(f, channels, planar, mono); return true;
    case AV_SAMPLE_FMT_FLT: mix_typed<float>(f, channels, planar, mono); return true;
    case AV_SAMPLE_FMT_DBL: mix_typed<double>(f, channels, planar, mono); return true;
    default: return false;
  }
}

// The step from one source rate to 16 kHz: an FFT converter on fixed chunks, or a
// pass-through at 16 kHz already.
class Resample {
 public:
  static Result<Resample> create(std::uint32_t source_rate, const OstrelDecodeCall& call) {
    if (source_rate == kTargetRate) return Resample(source_rate, std::nullopt, call);
    auto converter = audio::FixedRatioResampler::create(source_rate, kTargetRate, 1024, 4);
    if (!converter) return std::unexpected(failed("无法创建重采样器:" + converter.error()));
    return Resample(source_rate, std::move(*converter), call);
  }

  std::uint32_t rate() const { return rate_; }

  // Appends mono input; converts every whole chunk of it into `out`.
  void push(const std::vector<float>& mono, std::vector<float>& out) {
    if (!converter_) {
      out.insert(out.end(), mono.begin(), mono.end());
      return;
    }
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    const std::size_t need = converter_->input_frames_next();
    std::size_t used = 0;
    while (pending_.size() - used >= need) {
      run(1.0f, used, out);
      used += need;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  // Converts what is pending, zero-padded, keeping only the share of the output that
  // corresponds to real input.
  void finish(std::vector<float>& out) {
    if (!converter_ || pending_.empty()) return;
    const std::size_t real = pending_.size();
    const std::size_t chunk = converter_->input_frames_next();
    pending_.resize(chunk, 0.0f);
    run(static_cast<float>(real) / static_cast<float>(chunk), 0, out);
    pending_.clear();
  }

 private:
  Resample(std::uint32_t rate, std::optional<audio::FixedRatioResampler> converter, const OstrelDecodeCall& call)
      : rate_(rate), converter_(std::move(converter)), call_(&call) {
    if (converter_) scratch_.resize(converter_->output_frames_next());
  }

  void run(float share, std::size_t from, std::vector<float>& out) {
    std::span<const float> chunk(pending_.data() + from, converter_->input_frames_next());
    auto produced = converter_->process(chunk, scratch_);
    if (!produced) {
      call_->warn(call_->context, ("重采样失败,丢弃一块数据:" + produced.error()).c_str());
      return;
    }
    auto keep =
        std::min<std::size_t>(static_cast<std::size_t>(std::lround(share * static_cast<float>(*produced))), *produced);
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(keep));
  }

  std::uint32_t rate_;
  std::optional<audio::FixedRatioResampler> converter_;
  const OstrelDecodeCall* call_;
  std::vector<float> pending_;
  std::vector<float> scratch_;
};

// How far the decode has come, for progress: the decoded time over the track's length
// when the stream or the container states it, else (MPEG audio without an index, FLAC
// from a pipe, ADTS) the bytes read over the size of the file.
class Headway {
 public:
  Headway(const AVFormatContext* format, const AVStream* stream, std::optional<std::int64_t> file_size)
      : file_size_(file_size), header_end_(avio_tell(format->pb)) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      seconds_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
      seconds_ = static_cast<double>(format->duration) / AV_TIME_BASE;
  }

  std::optional<float> ratio(double decoded_seconds, std::int64_t position) const {
    if (seconds_) return std::min(static_cast<float>(decoded_seconds / *seconds_), 1.0f);
    if (!file_size_ || *file_size_ <= header_end_) return std::nullopt;
    const double read = static_cast<double>(std::max<std::int64_t>(position - header_end_, 0));
    return std::min(static_cast<float>(read / static_cast<double>(*file_size_ - header_end_)), 1.0f);
  }

 private:
  std::optional<std::int64_t> file_size_;
  std::int64_t header_end_;
  std::optional<double> seconds_;
};

// One decode from the opened track to the temporary WAV file.
class Decoding {
 public:
  Decoding(Demuxer& d, int track, Headway headway, audio::WavWriter& writer, const OstrelDecodeCall& call)
      : d_(d), track_(track), headway_(headway), writer_(writer), call_(call) {}

  Result<> run() {
    if (cancel_requested()) return std::unexpected(cancelled());
    for (;;) {
      int rc = av_read_frame(d_.format, d_.packet);
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return std::unexpected(failed(av_error_text(rc)));
      Result<> step{};
      if (d_.packet->stream_index == track_) {
        // Where the file has been read to, in steps of a packet rather than of the buffer.
        position_ = d_.packet->pos >= 0 ? d_.packet->pos + d_.packet->size : avio_tell(d_.format->pb);
        step = send(d_.packet);
      }
      av_packet_unref(d_.packet);
      if (!step) return step;
      if (cancel_requested()) return std::unexpected(cancelled());
    }
    // Decoders may hold frames back: drain them.
    if (auto step = send(nullptr); !step) return step;
    return flush_converter();
  }

  std::uint64_t skipped() const { return skipped_; }

 private:
  bool cancel_requested() const { return call_.cancel->load(std::memory_order_acquire); }

  Result<> send(const AVPacket* packet) {
    int rc = avcodec_send_packet(d_.codec, packet);
    if (rc == AVERROR_INVALIDDATA) {
      ++skipped_;
      return {};
    }
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return std::unexpected(failed(av_error_text(rc)));
    for (;;) {
      rc = avcodec_receive_frame(d_.codec, d_.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc == AVERROR_INVALIDDATA) {
        ++skipped_;
        return {};
      }
      if (rc < 0) return std::unexpected(failed(av_error_text(rc)));
      auto taken = take(d_.frame);
      av_frame_unref(d_.frame);
      if (!taken) return taken;
    }
  }

  Result<> take(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return {};
    const int channels = std::max(frame->ch_layout.nb_channels, 1);
    if (!mix_to_mono(frame, channels, mono_)) return std::unexpected(failed("不支持的采样格式"));
    const auto rate = static_cast<std::uint32_t>(std::max(frame->sample_rate, 0));
    if (!resample_ || resample_->rate() != rate) {
      // A stream that changes its rate goes on at 16 kHz without a gap: what the old
      // converter holds comes out first.
      if (auto flushed = flush_converter(); !flushed) return flushed;
      auto r = Resample::create(rate, call_);
      if (!r) return std::unexpected(r.error());
      resample_.emplace(std::move(*r));
    }
    out_.clear();
    resample_->push(mono_, out_);
    if (auto w = write(); !w) return w;
    if (rate > 0) decoded_seconds_ += static_cast<double>(frame->nb_samples) / rate;
    // Progress only moves forward, and 1 is for the end alone: the decoding threads may
    // hand over several frames for one packet read, and frames of the last packet
    // after its position was reached.
    if (call_.progress)
      if (auto ratio = headway_.ratio(decoded_seconds_, position_); ratio && *ratio > reported_ && *ratio < 1.0f) {
        reported_ = *ratio;
        call_.progress(call_.context, *ratio);
      }
    return {};
  }

  Result<> flush_converter() {
    if (!resample_) return {};
    out_.clear();
    resample_->finish(out_);
    return write();
  }

  Result<> write() {
    if (out_.empty()) return {};
    if (auto w = writer_.write(out_); !w) return std::unexpected(failed(w.error().detail));
    return {};
  }

  Demuxer& d_;
  int track_;
  Headway headway_;
  audio::WavWriter& writer_;
  const OstrelDecodeCall& call_;
  std::optional<Resample> resample_;
  std::vector<float> mono_;
  std::vector<float> out_;
  double decoded_seconds_ = 0;
  std::int64_t position_ = 0;
  float reported_ = 0;
  std::uint64_t skipped_ = 0;
};

// Opens the source's container on `d` and finds its first audio track that names a codec.
Result<int> open_audio_track(const stdfs::path& source, SourceFile& file, Demuxer& d) {
  // Untrusted files make the libraries talk on standard error; our errors say enough.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  file.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(io_failure(IoError::from_errno(errno)));

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBuffer));
  d.io = avio_alloc_context(buffer, kReadBuffer, 0, &file, &SourceFile::read, nullptr, &SourceFile::seek);
  d.format = avformat_alloc_context();
  if (!d.packet || !d.frame || !d.io || !d.format) return std::unexpected(failed("内存不足"));
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.format->io_open = &refuse_nested_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
  // The file name only hints the probe through its extension; nothing is opened by name.
  int rc = avformat_open_input(&d.format, source.filename().c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(failed("无法识别的格式:" + av_error_text(rc)));

  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    const AVCodecParameters* par = d.format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) return static_cast<int>(i);
  }
  return std::unexpected(failed("文件里没有可解码的音轨"));
}

// The length of the first audio track as the container states it, or as the demuxer
// estimates it from the stream's rate.
Result<std::uint64_t> probe_duration(const stdfs::path& source) {
  SourceFile file;
  Demuxer d;
  auto track = open_audio_track(source, file, d);
  if (!track) return std::unexpected(track.error());
  if (int rc = avformat_find_stream_info(d.format, nullptr); rc < 0)
    return std::unexpected(failed("无法读取媒体时长:" + av_error_text(rc)));
  const AVStream* stream = d.format->streams[*track];
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
    return static_cast<std::uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000}));
  if (d.format->duration > 0 && d.format->duration != AV_NOPTS_VALUE)
    return static_cast<std::uint64_t>(d.format->duration / (AV_TIME_BASE / 1000));
  return std::unexpected(failed("无法读取媒体时长"));
}

Result<std::uint64_t> decode(const stdfs::path& source, const stdfs::path& destination, const OstrelDecodeCall& call) {
  SourceFile file;
  Demuxer d;
  auto opened = open_audio_track(source, file, d);
  if (!opened) return std::unexpected(opened.error());
  const int track = *opened;
  int rc = 0;
  const AVStream* stream = d.format->streams[track];
  Headway headway(d.format, stream, file.size());

  AVCodecID codec_id = stream->codecpar->codec_id;
  const AVCodec* codec = allowed_codec(codec_id) ? avcodec_find_decoder(codec_id) : nullptr;
  if (!codec) return std::unexpected(failed(std::string("不支持的编码:") + avcodec_get_name(codec_id)));
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) return std::unexpected(failed("内存不足"));
  if (rc = avcodec_parameters_to_context(d.codec, stream->codecpar); rc < 0)
    return std::unexpected(failed("不支持的编码:" + av_error_text(rc)));
  // Codecs that decode frames in parallel (FLAC) keep the next frames coming on two
  // threads while this one converts and writes; more threads only cost CPU here.
  d.codec->thread_count = 2;
  // Keep the encoder's delay and padding: the recording keeps its timing as stored.
  d.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (rc = avcodec_open2(d.codec, codec, nullptr); rc < 0)
    return std::unexpected(failed("不支持的编码:" + av_error_text(rc)));

  stdfs::path temp_path = destination;
  temp_path.replace_extension("wav.part");
  TempGuard temp(temp_path);
  std::error_code ec;
  stdfs::remove(temp.path(), ec);
  auto writer = audio::WavWriter::create(temp.path());
  if (!writer) return std::unexpected(Failure{kOstrelDecodeIo, writer.error().detail});

  Decoding decoding(d, track, headway, *writer, call);
  if (auto r = decoding.run(); !r) return std::unexpected(r.error());
  if (auto synced = writer->sync(); !synced) return std::unexpected(failed(synced.error().detail));
  const std::uint64_t samples = writer->samples();
  if (samples == 0) return std::unexpected(failed("没有解码出任何音频"));
  if (decoding.skipped() > 0)
    call.warn(call.context, fmt::format("{}:跳过了 {} 个损坏的数据包", source.string(), decoding.skipped()).c_str());

  stdfs::rename(temp.path(), destination, ec);
  if (ec) return std::unexpected(io_failure(IoError::from(ec)));
  (void)temp.disarm();
  if (call.progress) call.progress(call.context, 1.0f);
  return samples * 1000 / kTargetRate;
}

}  // namespace
}  // namespace ostrel::media

extern "C" __attribute__((visibility("default"))) void ostrel_decode_to_wav_v1(const OstrelDecodeCall* call) {
  auto r = ostrel::media::decode(call->source, call->destination, *call);
  if (r) call->done(call->context, *r);
  else call->failed(call->context, r.error().kind, r.error().text.c_str());
}

extern "C" __attribute__((visibility("default"))) void ostrel_probe_duration_v1(const OstrelProbeCall* call) {
  auto r = ostrel::media::probe_duration(call->source);
  if (r) call->done(call->context, *r);
  else call->failed(call->context, r.error().kind, r.error().text.c_str());
}
