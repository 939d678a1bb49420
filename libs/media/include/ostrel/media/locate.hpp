// Finding a working ffmpeg: the user's own path, the managed copy, then the system's.
// Every lookup runs its candidates anew; a candidate counts only when it answers
// "-version" with an ffmpeg version line.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/media/manifest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::media {

enum class FfmpegSource { Settings, Managed, System };

std::string_view source_name(FfmpegSource source);

struct Location {
  std::filesystem::path path{};  // as the candidate was given
  FfmpegSource source = FfmpegSource::System;
  std::string version{};  // the program's own answer

  // {"path", "source", "version"}
  json::Value to_json() const;
  bool operator==(const Location&) const = default;
};

// Where system copies are looked for: the first "ffmpeg" on the search path, then the
// fixed folders. Tests inject both.
struct SystemCandidates {
  std::optional<std::string> path_value{};  // a PATH text; none: no search-path candidate
  std::vector<std::filesystem::path> fixed{};

  static SystemCandidates of_this_process();
};

// "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/snap/bin/ffmpeg".
std::vector<std::filesystem::path> common_install_paths();

// The version word of a working ffmpeg at `path`, none for anything else.
std::optional<std::string> probe_version(const std::filesystem::path& path);

// tools / "ffmpeg" / version / "ffmpeg"; the file need not exist.
std::filesystem::path managed_binary(const std::filesystem::path& tools_dir, std::string_view version);

std::optional<Location> locate(const std::optional<std::filesystem::path>& settings_path,
                               const std::filesystem::path& tools_dir,
                               const std::optional<std::string>& managed_version,
                               const SystemCandidates& system = SystemCandidates::of_this_process());

// The lookup with the manifest's version for this platform as the managed candidate.
std::optional<Location> find_ffmpeg(const std::filesystem::path& tools_dir,
                                    const std::optional<std::string>& settings_path, const Manifest& manifest,
                                    const SystemCandidates& system = SystemCandidates::of_this_process());

}  // namespace ostrel::media
