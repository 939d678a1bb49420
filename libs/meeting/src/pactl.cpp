#include "ostrel/base/process.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/meeting/probe.hpp"

#include <string>

namespace ostrel::meeting {
namespace {

// Far above any real listing (a stream takes about 1 KiB): a listing cut to these
// limits would be read wrongly, so it counts as failed.
constexpr std::size_t kMaxListingBytes = 16u << 20;
constexpr std::size_t kMaxListingLines = 1u << 20;

struct PactlRun {
  enum class End { Listed, Failed, TimedOut, NoJsonOutput };
  End end = End::Failed;
  std::string text;
};

// Every pactl run of the probe goes through here: untranslated output, an empty
// standard input, a deadline after which the child is killed.
PactlRun run_pactl(std::vector<std::string> args, std::chrono::milliseconds deadline) {
  const process::Spec spec{.program = "pactl",
                           .args = std::move(args),
                           .env = {{"LC_ALL", "C"}},
                           .deadline = deadline,
                           .out = process::Capture::last(kMaxListingLines, kMaxListingBytes),
                           .err = process::Capture::last(20, 4096)};
  auto result = process::run(spec);
  if (!result) return {PactlRun::End::Failed, {}};
  if (result->end == process::Result::End::TimedOut) return {PactlRun::End::TimedOut, {}};
  if (!result->success()) {
    // A pactl older than the JSON output refuses the option before it connects.
    for (const auto& line : result->err)
      if (line.find("invalid option") != std::string::npos || line.find("unrecognized option") != std::string::npos)
        return {PactlRun::End::NoJsonOutput, {}};
    return {PactlRun::End::Failed, {}};
  }
  if (result->out_cut) return {PactlRun::End::Failed, {}};
  std::string bytes;
  for (const auto& line : result->out) {
    bytes += line;
    bytes += '\n';
  }
  return {PactlRun::End::Listed, utf8::lossy_prefix(bytes, std::string::npos)};
}

std::expected<StreamClients, ListingFailure> failure_of(PactlRun::End end) {
  return std::unexpected(end == PactlRun::End::TimedOut ? ListingFailure::TimedOut : ListingFailure::Failed);
}

}  // namespace

std::expected<StreamClients, ListingFailure> list_streams(StreamKind kind, std::uint32_t own_pid,
                                                          std::chrono::milliseconds deadline) {
  const std::string what = kind == StreamKind::Capture ? "source-outputs" : "sink-inputs";
  auto json = run_pactl({"-f", "json", "list", what}, deadline);
  if (json.end == PactlRun::End::Listed) {
    auto clients = parse_pactl_json_streams(json.text, own_pid);
    if (!clients) return std::unexpected(ListingFailure::Failed);
    return std::move(*clients);
  }
  if (json.end != PactlRun::End::NoJsonOutput) return failure_of(json.end);
  auto text = run_pactl({"list", what}, deadline);
  if (text.end != PactlRun::End::Listed) return failure_of(text.end);
  return parse_pactl_streams(text.text, kind == StreamKind::Capture ? "Source Output #" : "Sink Input #", own_pid);
}

MicUsage mic_usage(std::uint32_t own_pid, std::chrono::milliseconds deadline) {
  auto clients = list_streams(StreamKind::Capture, own_pid, deadline);
  if (!clients) return {};
  bool active = !clients->names.empty();
  return {std::move(clients->names), std::move(clients->pids), active};
}

}  // namespace ostrel::meeting
