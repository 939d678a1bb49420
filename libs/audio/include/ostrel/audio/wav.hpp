// Track files: 16 kHz mono 16-bit PCM WAV with a 44-byte header, created
// exclusively. While samples flow the header is rewritten and the data synced at
// least every 2 whole seconds, so a crash loses at most that much and the header
// can be rebuilt from the file's length alone.
#pragma once

#include "ostrel/audio/error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ostrel::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The header for `data_bytes` bytes of samples; the 32-bit sizes saturate.
std::array<unsigned char, kWavHeaderBytes> track_header(std::uint64_t data_bytes);

// A float sample as stored: clamped, scaled by 32767, truncated; NaN is 0.
std::int16_t to_pcm16(float sample);

class WavWriter {
 public:
  static AudioResult<WavWriter> create(const std::filesystem::path& path);
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  ~WavWriter();  // flushes the buffer; the header keeps its last sync

  AudioResult<void> write(std::span<const float> samples);
  AudioResult<void> write_silence(std::uint64_t count);
  AudioResult<void> sync();
  // Hands the buffered samples to the kernel, whose page cache keeps them when the
  // process dies; the header follows at the next sync.
  AudioResult<void> flush();
  // After a failed write or sync: cuts the file back to its whole samples and
  // rewrites the header from its length, so the file is valid up to the failure.
  AudioResult<void> seal_after_failure();

  std::uint64_t samples() const { return samples_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  WavWriter(std::filesystem::path path, int fd);

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::chrono::steady_clock::time_point last_sync_;
  std::uint64_t samples_ = 0;
};

// Rebuilds the header of a track file from its length and returns its samples.
// Refuses a path outside `recordings_root` or one that is a symbolic link.
AudioResult<std::uint64_t> repair_header(const std::filesystem::path& path,
                                         const std::filesystem::path& recordings_root);

// Reads WAV files chunk by chunk (the format and data chunks wherever they are,
// other chunks skipped), yielding 16-bit PCM samples.
class WavReader {
 public:
  // Errors are plain texts; callers wrap them in their own error.
  static std::expected<WavReader, std::string> open(const std::filesystem::path& path);
  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&&) = delete;
  ~WavReader();

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t bits_per_sample() const { return bits_; }
  // The samples (all channels) the header declares.
  std::uint64_t declared_samples() const { return declared_bytes_ / (bits_ / 8 ? bits_ / 8 : 1); }

  // Up to out.size() samples of 16-bit data; 0 at the end. A read failure is an error.
  std::expected<std::size_t, std::string> read(std::span<std::int16_t> out);

 private:
  WavReader() = default;
  int fd_ = -1;
  std::uint16_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t bits_ = 0;
  std::uint64_t declared_bytes_ = 0;
  std::uint64_t remaining_bytes_ = 0;
  std::vector<unsigned char> bytes_;
};

}  // namespace ostrel::audio
