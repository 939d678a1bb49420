/*
 * Writes mono 16-bit PCM tracks to disk so that a recording cut short can still be recovered.
 * Float samples are converted into a byte buffer, flush appends the buffer to the file, and sync
 * then rewrites the header at offset 0 to match the sample count. Between syncs the header may lag
 * behind the data. After a write error or an interrupted run, seal_after_failure and repair_header
 * derive the count from the file length instead.
 */
#include "ostrel/audio/wav.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel::audio {
namespace {

constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint64_t kMaxSize32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kSilenceBlock = kSampleRate;  // one second

AudioError os_error(int err) { return AudioError::io(IoError::from_errno(err)); }

// Stores the lowest byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12.
void put_le(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

std::string_view as_bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A partial write resumes at offset plus the bytes already done. pwrite leaves the file position
// alone, so rewriting the header does not disturb later appends.
AudioResult<void> write_all_at(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  auto ok = io::write_all(as_bytes(data, size), [fd, offset](const char* at, std::size_t n, std::size_t done) {
    return ::pwrite(fd, at, n, offset + static_cast<off_t>(done));
  });
  if (!ok) return std::unexpected(AudioError::io(ok.error()));
  return {};
}

AudioResult<void> write_all(int fd, const unsigned char* data, std::size_t size) {
  auto ok = io::write_all(fd, as_bytes(data, size));
  if (!ok) return std::unexpected(AudioError::io(ok.error()));
  return {};
}

// Cuts an open track file to whole samples and writes the header its length implies.
AudioResult<std::uint64_t> rebuild_header(int fd, bool sync_data) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  auto length = static_cast<std::uint64_t>(st.st_size);
  // With less than a full header there can be no samples, so the file restarts as an empty track.
  if (length < kWavHeaderBytes) {
    if (::ftruncate(fd, 0) != 0) return std::unexpected(os_error(errno));
    auto header = track_header(0);
    if (auto ok = write_all_at(fd, header.data(), header.size(), 0); !ok) return std::unexpected(ok.error());
    return 0;
  }
  // Clearing the lowest bit drops half a sample left by a torn write. With a 44-byte header, a
  // length of 49 becomes 48, leaving 4 data bytes or 2 samples.
  length &= ~std::uint64_t{1};
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return std::unexpected(os_error(errno));
  auto header = track_header(length - kWavHeaderBytes);
  if (auto ok = write_all_at(fd, header.data(), header.size(), 0); !ok) return std::unexpected(ok.error());
  if (sync_data && ::fdatasync(fd) != 0) return std::unexpected(os_error(errno));
  return (length - kWavHeaderBytes) / 2;
}

}  // namespace

std::array<unsigned char, kWavHeaderBytes> track_header(std::uint64_t data_bytes) {
  std::array<unsigned char, kWavHeaderBytes> h{};
  // The size fields hold 32 bits, so longer tracks are capped at the maximum instead of wrapping
  // to a small number.
  const std::uint64_t data = std::min(data_bytes, kMaxSize32);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is the data plus the other 36 header
  // bytes: 1000 data bytes give 1036.
  put_le(h.data() + 4, std::min(data + 36, kMaxSize32), 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_le(h.data() + 16, 16, 4);
  put_le(h.data() + 20, 1, 2);
  put_le(h.data() + 22, 1, 2);
  put_le(h.data() + 24, kSampleRate, 4);
  put_le(h.data() + 28, kSampleRate * 2, 4);
  put_le(h.data() + 32, 2, 2);
  put_le(h.data() + 34, 16, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put_le(h.data() + 40, data, 4);
  return h;
}

std::int16_t to_pcm16(float sample) {
  // clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes silence.
  if (std::isnan(sample)) return 0;
  // The scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767. The cast truncates, so 0.5
  // gives 16383.
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

WavWriter::WavWriter(std::filesystem::path path, int fd)
    : path_(std::move(path)), fd_(fd), last_sync_(std::chrono::steady_clock::now()) {
  buffer_.reserve(kBufferBytes);
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      last_sync_(other.last_sync_),
      samples_(other.samples_) {}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

AudioResult<WavWriter> WavWriter::create(const std::filesystem::path& path) {
  // O_EXCL makes an existing file an error, so an earlier recording is never overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto header = track_header(0);
  if (auto ok = write_all(fd, header.data(), header.size()); !ok) {
    ::close(fd);
    return std::unexpected(ok.error());
  }
  return WavWriter(path, fd);
}

AudioResult<void> WavWriter::flush() {
  if (buffer_.empty()) return {};
  auto ok = write_all(fd_, buffer_.data(), buffer_.size());
  // Cleared even on failure, because part of the batch may already be in the file and a retry
  // would duplicate it.
  buffer_.clear();
  return ok;
}

AudioResult<void> WavWriter::write(std::span<const float> samples) {
  const std::size_t bytes = samples.size() * 2;
  // Makes room first. A block larger than the buffer still fits, since the vector grows: 5000
  // samples take 10000 bytes and are flushed right after the loop.
  if (buffer_.size() + bytes > kBufferBytes)
    if (auto ok = flush(); !ok) return ok;
  std::size_t at = buffer_.size();
  buffer_.resize(at + bytes);
  for (float s : samples) {
    put_le(buffer_.data() + at, static_cast<std::uint16_t>(to_pcm16(s)), 2);
    at += 2;
  }
  if (buffer_.size() >= kBufferBytes)
    if (auto ok = flush(); !ok) return ok;
  samples_ += samples.size();
  // Syncing is driven by writes alone; no timer runs while no samples arrive.
  if (std::chrono::steady_clock::now() - last_sync_ >= std::chrono::seconds(2)) return sync();
  return {};
}

AudioResult<void> WavWriter::write_silence(std::uint64_t count) {
  static const std::vector<float> zeros(kSilenceBlock, 0.0f);
  while (count > 0) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kSilenceBlock));
    if (auto ok = write(std::span(zeros).first(n)); !ok) return ok;
    count -= n;
  }
  return {};
}

AudioResult<void> WavWriter::sync() {
  // The samples must reach the file before a header that counts them.
  if (auto ok = flush(); !ok) return ok;
  auto header = track_header(samples_ * 2);
  if (auto ok = write_all_at(fd_, header.data(), header.size(), 0); !ok) return ok;
  if (::fdatasync(fd_) != 0) return std::unexpected(os_error(errno));
  last_sync_ = std::chrono::steady_clock::now();
  return {};
}

AudioResult<void> WavWriter::seal_after_failure() {
  // Drops pending samples so the count taken from the file length is the whole truth.
  buffer_.clear();
  auto samples = rebuild_header(fd_, true);
  if (!samples) return std::unexpected(samples.error());
  samples_ = *samples;
  return {};
}

AudioResult<std::uint64_t> repair_header(const std::filesystem::path& path,
                                         const std::filesystem::path& recordings_root) {
  // The path must lie inside the recordings root before it is opened for writing, since the repair
  // truncates the file.
  auto inside = fs::is_inside_no_follow(path, recordings_root);
  if (!inside) return std::unexpected(AudioError::io(inside.error()));
  if (!*inside) return std::unexpected(AudioError::io(IoError::other("路径不在录音目录内:" + path.string())));
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  bool short_file = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < kWavHeaderBytes;
  auto samples = rebuild_header(fd, !short_file);
  ::close(fd);
  return samples;
}

}  // namespace ostrel::audio
