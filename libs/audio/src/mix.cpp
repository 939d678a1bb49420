#include "ostrel/audio/mix.hpp"

#include "peak_limiter.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace ostrel::audio::mix {
namespace {

constexpr std::size_t kBlock = kSampleRate;  // one second

AudioError outside(const std::filesystem::path& path) {
  return AudioError::io(IoError::other("路径不在录音目录内:" + path.string()));
}

AudioResult<void> check_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto inside = fs::is_inside_no_follow(path, root);
  if (!inside) return std::unexpected(AudioError::io(inside.error()));
  if (!*inside) return std::unexpected(outside(path));
  return {};
}

std::filesystem::path part_path(const std::filesystem::path& output) {
  auto part = output;
  part += ".part";
  return part;
}

// Moves the finished file into place; with `replace` false an existing output is
// never overwritten.
AudioResult<void> move_into_place(const std::filesystem::path& part, const std::filesystem::path& output,
                                  bool replace) {
  int rc = replace ? ::rename(part.c_str(), output.c_str())
                   : ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return std::unexpected(AudioError::io(IoError::from_errno(errno)));
  if (auto ok = fs::sync_dir(output.parent_path()); !ok) return std::unexpected(AudioError::io(ok.error()));
  return {};
}

AudioResult<std::uint64_t> copy_single(const std::filesystem::path& track, const std::filesystem::path& output) {
  auto part = part_path(output);
  std::filesystem::remove(part);
  auto bytes = fs::read_file(track);
  if (!bytes) return std::unexpected(AudioError::io(bytes.error()));
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(AudioError::io(IoError::from_errno(errno)));
  if (auto written = io::write_all(fd, *bytes); !written) {
    ::close(fd);
    std::filesystem::remove(part);
    return std::unexpected(AudioError::io(written.error()));
  }
  bool synced = ::fdatasync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!synced) {
    std::filesystem::remove(part);
    return std::unexpected(AudioError::io(IoError::from_errno(err)));
  }
  if (auto ok = move_into_place(part, output, true); !ok) return std::unexpected(ok.error());
  auto reader = open(output);
  if (!reader) return std::unexpected(reader.error());
  return reader->declared_samples();
}

}  // namespace

AudioResult<WavReader> open(const std::filesystem::path& path) {
  auto reader = WavReader::open(path);
  if (!reader) return std::unexpected(AudioError::device("无法读取 " + path.string() + ":" + reader.error()));
  return std::move(*reader);
}

AudioResult<std::uint64_t> mixdown(const std::vector<std::filesystem::path>& tracks,
                                   const std::filesystem::path& output, const std::filesystem::path& recordings_root) {
  if (tracks.empty()) return std::unexpected(AudioError::invalid_state("没有可混音的分轨"));
  for (const auto& t : tracks)
    if (auto ok = check_inside(t, recordings_root); !ok) return std::unexpected(ok.error());
  if (auto ok = check_inside(output.parent_path(), recordings_root); !ok) return std::unexpected(ok.error());
  if (tracks.size() == 1) return copy_single(tracks.front(), output);

  std::vector<WavReader> readers;
  for (const auto& t : tracks) {
    auto r = open(t);
    if (!r) return std::unexpected(r.error());
    readers.push_back(std::move(*r));
  }
  for (const auto& r : readers)
    if (r.channels() != 1 || r.sample_rate() != kSampleRate || r.bits_per_sample() != 16)
      return std::unexpected(AudioError::invalid_state("分轨格式必须是 16kHz 单声道 16-bit"));
  std::error_code ec;
  if (std::filesystem::symlink_status(output, ec).type() != std::filesystem::file_type::not_found)
    return std::unexpected(AudioError::io(IoError::from_errno(EEXIST)));

  // a part left by an earlier, interrupted mixdown is ours to replace
  const auto part = part_path(output);
  std::filesystem::remove(part, ec);
  auto fail = [&](AudioError e) -> AudioResult<std::uint64_t> {
    std::filesystem::remove(part, ec);
    return std::unexpected(std::move(e));
  };
  std::optional<WavWriter> writer;
  if (auto created = WavWriter::create(part); created) writer.emplace(std::move(*created));
  else return fail(created.error());  // a part whose header could not be written is no file to keep

  // The sum of two loud tracks passes full scale; the limiter holds it below, where a
  // clamp would cut flat tops into the file that is uploaded and transcribed. It hands
  // each sample out kLookahead samples late: the first ones it gives are its own
  // silence, and the last ones come out when it is fed silence at the end.
  PeakLimiter limiter(kRecordingCeiling, kRecordingRelease);
  std::size_t lead = PeakLimiter::kLookahead;
  auto put = [&](std::span<float> block) -> AudioResult<void> {
    limiter.apply(block);
    const std::size_t skip = std::min(lead, block.size());
    lead -= skip;
    return writer->write(block.subspan(skip));
  };
  std::vector<std::int32_t> sum(kBlock);
  std::vector<std::int16_t> block(kBlock);
  std::vector<float> mixed(kBlock);
  for (;;) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      auto n = readers[i].read(block);
      // a track that cannot be read would shift the mix: fail instead
      if (!n) return fail(AudioError::device("无法读取 " + tracks[i].string() + ":" + n.error()));
      for (std::size_t k = 0; k < *n; ++k) sum[k] += block[k];
      longest = std::max(longest, *n);
    }
    if (longest == 0) break;
    for (std::size_t k = 0; k < longest; ++k) mixed[k] = static_cast<float>(sum[k]) / 32767.0f;
    if (auto ok = put(std::span(mixed).first(longest)); !ok) return fail(ok.error());
    std::fill(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(longest), 0);
  }
  std::array<float, PeakLimiter::kLookahead> tail{};
  if (auto ok = put(tail); !ok) return fail(ok.error());
  if (auto ok = writer->sync(); !ok) return fail(ok.error());
  const auto samples = writer->samples();
  writer.reset();
  if (auto ok = move_into_place(part, output, false); !ok) return fail(ok.error());
  return samples;
}

}  // namespace ostrel::audio::mix
