/*
 * Walks the chunks of a RIFF/WAVE file and hands out its samples as 16-bit integers. Opening takes
 * the layout from the "fmt " chunk and stops right behind the header of "data", so the file offset
 * is already where the first read begins. From then on the offset and remaining_bytes_ advance
 * together, and reads are repeated until one returns 0 at the end. Errors travel as text in
 * std::expected.
 */
#include "ostrel/audio/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace ostrel::audio {
namespace {

// Each byte is widened before its shift, because p[3] << 24 as a plain int could reach the sign
// bit. The bytes 80 3E 00 00 give 0x3E80 = 16000.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes; false at a premature end.
std::expected<bool, std::string> read_exact(int fd, unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

// Leaves -1 in the source, so only one of the two readers closes the descriptor.
WavReader::WavReader(WavReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      channels_(other.channels_),
      sample_rate_(other.sample_rate_),
      bits_(other.bits_),
      declared_bytes_(other.declared_bytes_),
      remaining_bytes_(other.remaining_bytes_),
      bytes_(std::move(other.bytes_)) {}

WavReader::~WavReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
  WavReader r;
  r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (r.fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
  unsigned char riff[12];
  auto ok = read_exact(r.fd_, riff, sizeof riff);
  if (!ok) return std::unexpected(ok.error());
  if (!*ok || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string("不是 WAV 文件"));
  bool have_format = false;
  for (;;) {
    unsigned char chunk[8];
    ok = read_exact(r.fd_, chunk, sizeof chunk);
    if (!ok) return std::unexpected(ok.error());
    // Also reached when the size of a skipped chunk led past the end: lseek allows that in a
    // regular file, and the next header then reads nothing.
    if (!*ok) return std::unexpected(std::string(have_format ? "缺少 data 块" : "缺少 fmt 块"));
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) return std::unexpected(std::string("fmt 块大小无效"));
      // An odd-sized chunk is followed by a pad byte: size 17 reads 18, which puts the next header
      // in place.
      std::vector<unsigned char> fmt(size + (size & 1));
      ok = read_exact(r.fd_, fmt.data(), fmt.size());
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) return std::unexpected(std::string("fmt 块不完整"));
      std::uint16_t tag = le16(fmt.data());
      // The extensible form keeps the actual format tag in bytes 24 and 25, hence the minimum of
      // 26.
      if (tag == kFormatExtensible && size >= 26) tag = le16(fmt.data() + 24);
      if (tag != kFormatPcm) return std::unexpected(std::string("不是 PCM 格式"));
      r.channels_ = le16(fmt.data() + 2);
      r.sample_rate_ = le32(fmt.data() + 4);
      r.bits_ = le16(fmt.data() + 14);
      if (r.channels_ == 0 || r.bits_ == 0) return std::unexpected(std::string("fmt 块内容无效"));
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::unexpected(std::string("data 块在 fmt 块之前"));
      r.declared_bytes_ = size;
      // a saturated size (a track longer than 37 hours) means: up to the end of the file
      r.remaining_bytes_ =
          size == std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint64_t>::max() : size;
      return r;
    } else if (::lseek(r.fd_, static_cast<off_t>(size) + (size & 1), SEEK_CUR) < 0) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
}

std::expected<std::size_t, std::string> WavReader::read(std::span<std::int16_t> out) {
  if (bits_ != 16) return std::unexpected(std::string("只支持 16-bit 样本"));
  // Whole samples only: room for 1000 samples with 1501 bytes left gives min(2000, 1500) = 1500
  // bytes.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, remaining_bytes_ & ~1ull));
  bytes_.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd_, bytes_.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      remaining_bytes_ = 0;  // a file shorter than its header says simply ends here
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // A file cut off inside a sample leaves an odd byte, which is dropped.
  got &= ~std::size_t{1};
  // A saturated count is not reduced, so reading goes on until the end of the file sets it to 0
  // above. That 0 must stay too, or the subtraction would wrap.
  if (remaining_bytes_ != 0 && remaining_bytes_ != std::numeric_limits<std::uint64_t>::max()) remaining_bytes_ -= got;
  for (std::size_t i = 0; i < got / 2; ++i) out[i] = static_cast<std::int16_t>(le16(bytes_.data() + 2 * i));
  return got / 2;
}

}  // namespace ostrel::audio
