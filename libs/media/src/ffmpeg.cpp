/*
 * Runs ffmpeg as a child process to convert media and to read durations. convert probes the input,
 * builds the arguments and hands them to run, which turns ffmpeg's progress records into ratios of
 * the probed duration. The output reader queues the times, and the tick handler empties the queue
 * and polls the cancel flag. An input of unknown length is still converted, but without
 * intermediate ratios.
 */
#include "ostrel/media/ffmpeg.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNoDuration = "无法读取媒体时长(文件可能不是有效的音视频)";
constexpr std::chrono::milliseconds kProbeDeadline{30'000};
constexpr std::chrono::milliseconds kPollInterval{50};
// ffmpeg writes only errors at this log level: a few lines are all a failure needs.
constexpr std::size_t kStderrLines = 4;

std::string lossy(std::string_view bytes) { return utf8::lossy_prefix(bytes, std::numeric_limits<std::size_t>::max()); }

// from_chars takes no plus sign, so one is removed first. The whole text must be digits that fit
// 64 bits: "+12" gives 12, while "", "12a" and an overflowing number give none.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the remaining room instead of adding first, because the unsigned sum would
  // wrap unnoticed.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for 0 comes first, as it guards the division.
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

std::string join_tail(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += " | ";
    out += lossy(line);
  }
  return out;
}

}  // namespace

std::vector<std::string> base_args() {
  // "-progress pipe:1" sends key=value records to standard output, where run reads them, and the
  // log level leaves only errors for the failure text. "-y" is needed because ffmpeg, unable to
  // ask under "-nostdin", would refuse an existing output.
  return {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1"};
}

std::chrono::milliseconds run_deadline(std::optional<std::uint64_t> duration_ms) {
  if (!duration_ms) return 4h;
  // Ten minutes plus twice the duration: one hour of media gets 2 h 10 min. Capping the duration
  // at 24 hours before doubling limits the total to 48 h 10 min and keeps the product from
  // overflowing.
  return 10min + std::chrono::milliseconds(std::min<std::uint64_t>(*duration_ms, 24ull * 3600 * 1000) * 2);
}

std::string file_argument(const stdfs::path& path) {
  std::error_code ec;
  auto absolute = stdfs::absolute(path, ec);
  // The "file:" prefix stops ffmpeg from reading a name with a leading dash as an option, or one
  // with a colon as a protocol.
  return "file:" + (ec ? path : absolute).string();
}

std::optional<std::uint64_t> parse_out_time_ms(std::string_view line) {
  constexpr std::string_view key = "out_time_us=";
  if (!line.starts_with(key)) return std::nullopt;
  std::string_view value = ascii::trim(line.substr(key.size()));
  bool negative = value.starts_with('-');
  if (negative || value.starts_with('+')) value.remove_prefix(1);
  auto us = parse_unsigned(value);
  // A second plus sign is refused here because parse_unsigned would accept it. "-0" passes as 0,
  // other negative times give none, and 1500999 microseconds become 1500 ms.
  if (!us || value.starts_with('+') || (negative && *us != 0)) return std::nullopt;
  return *us / 1000;
}

// "Duration: 00:01:02.50, start: 0" is cut at the comma and split at the colons into 0 hours, 1
// minute and 2.50 seconds: 60000 + 2500 = 62500 ms.
std::optional<std::uint64_t> parse_duration_line(std::string_view line) {
  std::string_view text = ascii::trim(line);
  constexpr std::string_view key = "Duration:";
  if (!text.starts_with(key)) return std::nullopt;
  text.remove_prefix(key.size());
  text = ascii::trim(text.substr(0, text.find(',')));
  if (text == "N/A") return std::nullopt;
  std::string_view pieces[3];
  for (auto& piece : pieces) {
    // A null data pointer marks text that ran out of colons, so "01:02" fails at the third piece.
    // An empty piece after a final colon is not null and is refused below.
    if (text.data() == nullptr) return std::nullopt;
    auto colon = text.find(':');
    piece = text.substr(0, colon);
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  }
  auto hours = parse_unsigned(pieces[0]);
  auto minutes = parse_unsigned(pieces[1]);
  std::string_view sec = pieces[2];
  if (sec.starts_with('+')) sec.remove_prefix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(sec.data(), sec.data() + sec.size(), seconds);
  if (!hours || !minutes || sec.empty() || ec != std::errc() || end != sec.data() + sec.size()) return std::nullopt;
  double ms = seconds * 1000.0;
  // The negated comparison also sends NaN to 0, and the upper test comes before the cast because
  // converting an out-of-range double is undefined.
  std::uint64_t sec_ms = !(ms > 0)                      ? 0
                         : ms >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(ms);
  return saturating_add(saturating_add(saturating_mul(*hours, 3'600'000), saturating_mul(*minutes, 60'000)), sec_ms);
}

MediaResult<void> Ffmpeg::run(const std::vector<std::string>& args, std::optional<std::uint64_t> duration_ms,
                              const RunControl& control) const {
  // Progress values cross from the output reader to the calling thread here.
  std::mutex mutex;
  std::deque<std::uint64_t> pending;
  const bool progress_mode = control.on_progress && duration_ms;
  // At least 1, so a duration of 0 cannot cause a division by zero.
  const float denominator = static_cast<float>(std::max<std::uint64_t>(duration_ms.value_or(1), 1));
  std::stop_source stop;

  auto deliver = [&] {
    std::deque<std::uint64_t> values;
    {
      std::lock_guard lock(mutex);
      // Swapping under the lock and calling back outside it keeps a slow progress callback from
      // blocking the output reader. With a duration of 120000 ms, a time of 30000 is delivered as
      // 0.25.
      values.swap(pending);
    }
    if (progress_mode)
      for (auto ms : values) control.on_progress(std::min(static_cast<float>(ms) / denominator, 1.0f));
  };

  const process::Spec spec{
      .program = program_,
      .args = args,
      .deadline = control.deadline.value_or(run_deadline(duration_ms)),
      // Progress records are read as they come; none is kept.
      .out = process::Capture::none([&](std::string_view line) {
        if (auto ms = parse_out_time_ms(line)) {
          std::lock_guard lock(mutex);
          pending.push_back(*ms);
        }
      }),
      // Only the last lines make the failure text, so older ones go on purpose.
      .err = process::Capture::last(kStderrLines, 16u << 10),
      .on_tick =
          [&] {
            deliver();
            if (control.cancel.load(std::memory_order_acquire)) stop.request_stop();
          },
      .tick_interval = kPollInterval,
      .low_priority = priority_ == Priority::background,
  };
  // Covers a cancel made before the start, without waiting for the first tick.
  if (control.cancel.load(std::memory_order_acquire)) stop.request_stop();

  auto r = process::run(spec, stop.get_token());
  if (!r) return std::unexpected(MediaError::run(r.error().message));
  switch (r->end) {
    case process::Result::End::Cancelled: return std::unexpected(MediaError::cancelled());
    case process::Result::End::TimedOut: return std::unexpected(MediaError::run("运行超时,已终止"));
    case process::Result::End::Exited:
    case process::Result::End::Signaled: break;
  }
  if (!r->success()) return std::unexpected(MediaError::run(join_tail(r->err)));
  // Sent even when the duration was unknown, so a successful run with a callback ends at 1.0.
  // Failures return earlier and never report it.
  if (control.on_progress) control.on_progress(1.0f);
  return {};
}

MediaResult<void> Ffmpeg::convert(const stdfs::path& input, const stdfs::path& output,
                                  std::initializer_list<std::string> output_options, const RunControl& control) const {
  // A failed probe is not an error here: it costs the ratios and makes run use its fixed deadline.
  auto duration = probe_duration_ms(input);
  auto args = base_args();
  args.insert(args.end(), {"-i", file_argument(input)});
  // ffmpeg applies options to the file that follows them, so these must stand between the input
  // and the output.
  args.insert(args.end(), output_options);
  args.push_back(file_argument(output));
  return run(args, duration ? std::optional(*duration) : std::nullopt, control);
}

MediaResult<void> Ffmpeg::encode_mp3(const stdfs::path& input, const stdfs::path& output,
                                     const RunControl& control) const {
  // Mono at 32 kbit/s is 4000 bytes a second, about 14.4 MB for an hour.
  return convert(input, output, {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "libmp3lame", "-b:a", "32k"}, control);
}

MediaResult<void> Ffmpeg::extract_audio(const stdfs::path& input, const stdfs::path& output,
                                        const RunControl& control) const {
  // "0:a:0" picks the first audio stream, so an input without audio fails. Mono 16-bit samples at
  // 16 kHz take 32000 bytes a second.
  return convert(input, output, {"-vn", "-map", "0:a:0", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"}, control);
}

MediaResult<std::uint64_t> Ffmpeg::probe_duration_ms(const stdfs::path& input) const {
  std::optional<std::string> duration_line;
  auto r = process::run({
      .program = program_,
      .args = {"-hide_banner", "-nostdin", "-i", file_argument(input)},
      .deadline = kProbeDeadline,
      .out = process::Capture::none(),
      // The first "Duration:" line decides; nothing else is needed.
      .err = process::Capture::none([&](std::string_view line) {
        if (!duration_line && ascii::trim(line).starts_with("Duration:")) duration_line = lossy(line);
      }),
      .low_priority = priority_ == Priority::background,
  });
  if (!r) return std::unexpected(MediaError::run(r.error().message));
  // ffmpeg fails without an output file; the duration line is there all the same.
  if (duration_line)
    if (auto ms = parse_duration_line(*duration_line)) return *ms;
  // One error covers a missing line, "N/A" and a malformed time.
  return std::unexpected(MediaError::run(std::string(kNoDuration)));
}

}  // namespace ostrel::media
