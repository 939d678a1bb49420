/*
 * Finds a runnable ffmpeg and tells where it came from. find_ffmpeg turns the manifest's current
 * entry and the settings text into the inputs of locate, which tries the settings path, the
 * managed copy, the search path and then the fixed paths. The first candidate whose probe gives a
 * version wins; a failed probe only moves the search on, so an empty result means that no
 * candidate answered. Nothing is remembered between calls, so each one starts the candidates
 * again.
 */
#include "ostrel/media/locate.hpp"

#include "ostrel/base/process.hpp"
#include "ostrel/base/unicode.hpp"
#include "ostrel/base/utf8.hpp"

#include <sys/stat.h>

#include <chrono>
#include <limits>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kVersionPrefix = "ffmpeg version ";
// A candidate that does not answer "-version" in this time is no working ffmpeg.
constexpr std::chrono::milliseconds kProbeDeadline{15'000};

// Follows symbolic links, so a dangling link counts as absent. A directory passes too, and is left
// for the probe to turn down.
bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool regular_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Location> try_candidate(const stdfs::path& path, FfmpegSource source) {
  auto version = probe_version(path);
  if (!version) return std::nullopt;
  return Location{path, source, std::move(*version)};
}

}  // namespace

std::string_view source_name(FfmpegSource source) {
  switch (source) {
    case FfmpegSource::Settings: return "settings";
    case FfmpegSource::Managed: return "managed";
    case FfmpegSource::System: return "system";
  }
  return "system";
}

json::Value Location::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path.string();
  v["source"] = source_name(source);
  v["version"] = version;
  return v;
}

SystemCandidates SystemCandidates::of_this_process() { return {process::current_path_value(), common_install_paths()}; }

std::vector<stdfs::path> common_install_paths() {
  return {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/snap/bin/ffmpeg"};
}

std::optional<std::string> probe_version(const stdfs::path& path) {
  std::optional<std::string> first_line;
  auto r = process::run({
      .program = path,
      .args = {"-version"},
      .deadline = kProbeDeadline,
      // Only the first line of the answer is read.
      .out = process::Capture::none([&](std::string_view line) {
        // Later lines find first_line set and are dropped. The maximum as limit keeps the line at
        // full length.
        if (!first_line) first_line = utf8::lossy_prefix(line, std::numeric_limits<std::size_t>::max());
      }),
      .err = process::Capture::none(),
  });
  // A zero exit status is not enough: some other program may accept "-version" too, so the first
  // line must also start with the prefix.
  if (!r || !r->success() || !first_line || !first_line->starts_with(kVersionPrefix)) return std::nullopt;
  std::string rest = first_line->substr(kVersionPrefix.size());
  auto words = unicode::split_whitespace(rest);
  return words.empty() ? rest : words.front();
}

stdfs::path managed_binary(const stdfs::path& tools_dir, std::string_view version) {
  return tools_dir / "ffmpeg" / stdfs::path(std::string(version)) / "ffmpeg";
}

std::optional<Location> locate(const std::optional<stdfs::path>& settings_path, const stdfs::path& tools_dir,
                               const std::optional<std::string>& managed_version, const SystemCandidates& system) {
  if (settings_path)
    if (auto hit = try_candidate(*settings_path, FfmpegSource::Settings)) return hit;
  if (managed_version) {
    auto managed = managed_binary(tools_dir, *managed_version);
    // A managed copy that is not there is passed over without starting a process.
    if (entry_exists(managed))
      if (auto hit = try_candidate(managed, FfmpegSource::Managed)) return hit;
  }
  if (auto on_path = process::find_program("ffmpeg", system.path_value))
    if (auto hit = try_candidate(*on_path, FfmpegSource::System)) return hit;
  for (const auto& fixed : system.fixed)
    if (regular_file(fixed))
      if (auto hit = try_candidate(fixed, FfmpegSource::System)) return hit;
  return std::nullopt;
}

std::optional<Location> find_ffmpeg(const stdfs::path& tools_dir, const std::optional<std::string>& settings_path,
                                    const Manifest& manifest, const SystemCandidates& system) {
  auto entry = manifest.current();
  // Without a current entry there is no version to build the managed path from, so locate leaves
  // that step out.
  std::optional<std::string> version = entry ? std::optional(entry->version) : std::nullopt;
  std::optional<stdfs::path> settings = settings_path ? std::optional<stdfs::path>(*settings_path) : std::nullopt;
  return locate(settings, tools_dir, version, system);
}

}  // namespace ostrel::media
