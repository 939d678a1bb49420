// The managed ffmpeg: download of the manifest's build (one xz stream of the bare
// executable), decoded and hashed as it streams in, checked against the manifest's
// size and digest before it is ever run, tried, and moved into place from a
// temporary folder.
#pragma once

#include "ostrel/media/error.hpp"
#include "ostrel/media/manifest.hpp"
#include "ostrel/media/state.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::media {

struct Progress {
  std::optional<std::uint64_t> total{};  // compressed bytes expected
  std::uint64_t received = 0;            // compressed bytes read in this attempt
  std::size_t source_index = 0;          // which URL of the list
  bool verifying = false;
};

// The "media://progress" payload of an installation step.
ProgressEvent install_progress_event(const Progress& progress);

struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Bounds the wait for the response and every stretch without data after it.
  std::chrono::milliseconds idle_timeout{30'000};
  std::filesystem::path ca_file_for_tests{};
};

struct Installed {
  std::filesystem::path path{};
  std::optional<std::string> origin{};
};

// Reuses a working managed copy of the entry's version, or downloads it from the
// first URL that works. Blocking; `progress` is called on the calling thread.
MediaResult<Installed> install(const Entry& entry, const std::vector<std::string>& urls,
                               const std::filesystem::path& tools_dir,
                               const std::function<void(const Progress&)>& progress, const std::atomic<bool>& cancel,
                               const std::string& user_agent, const DownloadOptions& options = {});

// Where the managed copy of `version` came from: its "origin" file, trimmed; none when
// missing or blank.
std::optional<std::string> managed_origin(const std::filesystem::path& tools_dir, std::string_view version);

}  // namespace ostrel::media
