// The ffmpeg runner: the one place that starts ffmpeg for media work, with progress
// ratios from its progress output, cancellation, a deadline, and the last lines of its
// standard error as the failure text.
//
// Paths reach ffmpeg as absolute "file:" URLs, so no file name is ever read as an option
// or as another protocol.
#pragma once

#include "ostrel/media/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::media {

struct RunControl {
  const std::atomic<bool>& cancel;
  // Ratios from 0 to 1, called on the thread that called the operation.
  std::function<void(float)> on_progress{};
  // None: a limit derived from the input's duration (see run_deadline).
  std::optional<std::chrono::milliseconds> deadline{};
};

// "-y -nostdin -hide_banner -loglevel error -nostats -progress pipe:1"
std::vector<std::string> base_args();

// How long a conversion may run: generous against the input's length, bounded when
// the length is unknown.
std::chrono::milliseconds run_deadline(std::optional<std::uint64_t> duration_ms);

// The argument that names a file to ffmpeg: "file:" and the absolute path.
std::string file_argument(const std::filesystem::path& path);

// Milliseconds of an "out_time_us=" progress line; none for other lines, "N/A" and
// negative values.
std::optional<std::uint64_t> parse_out_time_ms(std::string_view line);

// The duration of a "  Duration: 00:01:02.50, start: ..." line.
std::optional<std::uint64_t> parse_duration_line(std::string_view line);

// Background runs are started at the lowest priority: nobody waits for them, so they
// give way to the user's work.
enum class Priority { normal, background };

class Ffmpeg {
 public:
  explicit Ffmpeg(std::filesystem::path program, Priority priority = Priority::normal)
      : program_(std::move(program)), priority_(priority) {}

  MediaResult<void> run(const std::vector<std::string>& args, std::optional<std::uint64_t> duration_ms,
                        const RunControl& control) const;
  // Mono 16 kHz MP3 at 32 kbit/s.
  MediaResult<void> encode_mp3(const std::filesystem::path& input, const std::filesystem::path& output,
                               const RunControl& control) const;
  // The first audio stream as 16 kHz mono 16-bit PCM WAV.
  MediaResult<void> extract_audio(const std::filesystem::path& input, const std::filesystem::path& output,
                                  const RunControl& control) const;
  MediaResult<std::uint64_t> probe_duration_ms(const std::filesystem::path& input) const;

  const std::filesystem::path& program() const { return program_; }

 private:
  // Probes the input's duration, then converts it with the options given.
  MediaResult<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                            std::initializer_list<std::string> output_options, const RunControl& control) const;

  std::filesystem::path program_;
  Priority priority_;
};

}  // namespace ostrel::media
