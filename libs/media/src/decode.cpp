#include "ostrel/media/decode.hpp"

#include "ostrel/audio/wav.hpp"
#include "ostrel/base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kLogTarget = "ostrel_media::decode";
constexpr std::uint32_t kTargetRate = 16'000;
constexpr int kReadBuffer = 64 << 10;
// The demuxers opened at all: WAV, AIFF, CAF, MP4/M4A, Matroska/WebM, Ogg, MPEG audio,
// FLAC and ADTS AAC. Each name matches the demuxer whose name list holds it.
constexpr const char* kFormatWhitelist = "wav,aiff,caf,mov,matroska,ogg,mp3,flac,aac";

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
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      return false;
  }
}

// The source file behind libavformat's reads: nothing else is ever opened.
struct SourceFile {
  int fd = -1;
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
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
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch) {
      const T* data = reinterpret_cast<const T*>(f->extended_data[planar ? ch : 0]);
      sum += to_unit(data[planar ? i : i * channels + ch]);
    }
    mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
  }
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

MediaError failed(std::string text) { return MediaError::decode_failed(std::move(text)); }

// One decode from the opened track to the temporary WAV file.
class Decoding {
 public:
  Decoding(Demuxer& d, int track, std::optional<std::int64_t> total_frames, audio::WavWriter& writer,
           const std::atomic<bool>& cancel, const std::function<void(float)>& on_progress)
      : d_(d), track_(track), total_frames_(total_frames), writer_(writer), cancel_(cancel), on_progress_(on_progress) {}

  MediaResult<void> run() {
    if (cancel_.load(std::memory_order_acquire)) return std::unexpected(MediaError::cancelled());
    for (;;) {
      int rc = av_read_frame(d_.format, d_.packet);
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return std::unexpected(failed(av_error_text(rc)));
      MediaResult<void> step{};
      if (d_.packet->stream_index == track_) step = send(d_.packet);
      av_packet_unref(d_.packet);
      if (!step) return step;
      if (cancel_.load(std::memory_order_acquire)) return std::unexpected(MediaError::cancelled());
    }
    // Decoders may hold frames back: drain them.
    if (auto step = send(nullptr); !step) return step;
    if (resample_) {
      out_.clear();
      resample_->finish(out_);
      if (auto w = write(); !w) return w;
    }
    return {};
  }

  std::uint64_t skipped() const { return skipped_; }

 private:
  MediaResult<void> send(const AVPacket* packet) {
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

  MediaResult<void> take(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return {};
    int channels = std::max(frame->ch_layout.nb_channels, 1);
    if (!mix_to_mono(frame, channels, mono_)) return std::unexpected(failed("不支持的采样格式"));
    if (!resample_) {
      // A later change of rate is taken as the first rate.
      auto r = Resample::create(static_cast<std::uint32_t>(std::max(frame->sample_rate, 0)));
      if (!r) return std::unexpected(r.error());
      resample_.emplace(std::move(*r));
    }
    out_.clear();
    resample_->push(mono_, out_);
    if (auto w = write(); !w) return w;
    frames_ += static_cast<std::uint64_t>(frame->nb_samples);
    if (on_progress_ && total_frames_)
      on_progress_(std::min(static_cast<float>(frames_) / std::max(static_cast<float>(*total_frames_), 1.0f), 1.0f));
    return {};
  }

  MediaResult<void> write() {
    if (out_.empty()) return {};
    if (auto w = writer_.write(out_); !w) return std::unexpected(failed(w.error().detail));
    return {};
  }

  Demuxer& d_;
  int track_;
  std::optional<std::int64_t> total_frames_;
  audio::WavWriter& writer_;
  const std::atomic<bool>& cancel_;
  const std::function<void(float)>& on_progress_;
  std::optional<Resample> resample_;
  std::vector<float> mono_;
  std::vector<float> out_;
  std::uint64_t frames_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace

TempGuard::~TempGuard() {
  if (path_) {
    std::error_code ec;
    stdfs::remove(*path_, ec);
  }
}

stdfs::path TempGuard::disarm() {
  auto p = std::move(*path_);
  path_.reset();
  return p;
}

Resample::Resample(std::optional<audio::FixedRatioResampler> converter) : converter_(std::move(converter)) {
  if (converter_) scratch_.resize(converter_->output_frames_next());
}

MediaResult<Resample> Resample::create(std::uint32_t source_rate) {
  if (source_rate == kTargetRate) return Resample(std::nullopt);
  auto converter = audio::FixedRatioResampler::create(source_rate, kTargetRate, 1024, 4);
  if (!converter) return std::unexpected(failed("无法创建重采样器:" + converter.error()));
  return Resample(std::move(*converter));
}

void Resample::push(const std::vector<float>& mono, std::vector<float>& out) {
  if (!converter_) {
    out.insert(out.end(), mono.begin(), mono.end());
    return;
  }
  pending_.insert(pending_.end(), mono.begin(), mono.end());
  std::size_t need = converter_->input_frames_next();
  std::size_t used = 0;
  while (pending_.size() - used >= need) {
    run(1.0f, used, out);
    used += need;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Resample::finish(std::vector<float>& out) {
  if (!converter_ || pending_.empty()) return;
  std::size_t real = pending_.size();
  std::size_t chunk = converter_->input_frames_next();
  pending_.resize(chunk, 0.0f);
  run(static_cast<float>(real) / static_cast<float>(chunk), 0, out);
  pending_.clear();
}

void Resample::run(float share, std::size_t from, std::vector<float>& out) {
  std::span<const float> chunk(pending_.data() + from, converter_->input_frames_next());
  auto produced = converter_->process(chunk, scratch_);
  if (!produced) {
    log::warn(kLogTarget, "重采样失败,丢弃一块数据:{}", produced.error());
    return;
  }
  auto keep = std::min<std::size_t>(static_cast<std::size_t>(std::lround(share * static_cast<float>(*produced))), *produced);
  out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(keep));
}

MediaResult<std::uint64_t> decode_to_wav(const stdfs::path& source, const stdfs::path& destination,
                                         const std::atomic<bool>& cancel, const std::function<void(float)>& on_progress) {
  // Untrusted files make the libraries talk on standard error; our errors say enough.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  SourceFile file;
  file.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(MediaError::io(IoError::from_errno(errno)));

  Demuxer d;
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

  int track = -1;
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    const AVCodecParameters* par = d.format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return std::unexpected(failed("文件里没有可解码的音轨"));
  const AVStream* stream = d.format->streams[track];
  std::optional<std::int64_t> total_frames;
  if (stream->duration != AV_NOPTS_VALUE && stream->codecpar->sample_rate > 0)
    total_frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, stream->codecpar->sample_rate});

  AVCodecID codec_id = stream->codecpar->codec_id;
  const AVCodec* codec = allowed_codec(codec_id) ? avcodec_find_decoder(codec_id) : nullptr;
  if (!codec) return std::unexpected(failed(std::string("不支持的编码:") + avcodec_get_name(codec_id)));
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) return std::unexpected(failed("内存不足"));
  if (rc = avcodec_parameters_to_context(d.codec, stream->codecpar); rc < 0)
    return std::unexpected(failed("不支持的编码:" + av_error_text(rc)));
  d.codec->thread_count = 1;
  // Keep the encoder's delay and padding: the recording keeps its timing as stored.
  d.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (rc = avcodec_open2(d.codec, codec, nullptr); rc < 0)
    return std::unexpected(failed("不支持的编码:" + av_error_text(rc)));

  stdfs::path temp = destination;
  temp.replace_extension("wav.part");
  TempGuard guard(temp);
  std::error_code ec;
  stdfs::remove(temp, ec);
  auto writer = audio::WavWriter::create(temp);
  if (!writer) return std::unexpected(MediaError{MediaError::Kind::Io, writer.error().detail});

  Decoding decoding(d, track, total_frames, *writer, cancel, on_progress);
  if (auto r = decoding.run(); !r) return std::unexpected(r.error());
  if (auto synced = writer->sync(); !synced) return std::unexpected(failed(synced.error().detail));
  const std::uint64_t samples = writer->samples();
  if (samples == 0) return std::unexpected(failed("没有解码出任何音频"));
  if (decoding.skipped() > 0)
    log::warn(kLogTarget, "{}:跳过了 {} 个损坏的数据包", source.string(), decoding.skipped());

  stdfs::rename(guard.disarm(), destination, ec);
  if (ec) {
    auto error = MediaError::io(IoError::from(ec));
    stdfs::remove(temp, ec);
    return std::unexpected(error);
  }
  if (on_progress) on_progress(1.0f);
  return samples * 1000 / kTargetRate;
}

}  // namespace ostrel::media
