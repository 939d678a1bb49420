// Self-update: asks the update endpoints for a newer version, keeps what it found, and
// downloads, verifies and installs it.
//
// The check tries the endpoints in order (https only, redirects too) until one answers
// with a readable manifest or 204 No Content. The installation downloads the package
// into a fresh 0700 folder in the cache (at most `max_package_bytes`), verifies its
// minisign signature with the configured key (the key id, the signature, the global
// signature, and a trusted comment that names the manifest's version as
// "version:<version>"), and only then installs those same bytes: an AppImage replaces
// the running file atomically, a deb or rpm goes to `pkexec dpkg -i` / `pkexec rpm -U`.
// Whatever the outcome, the download folder is removed.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/updater/date_time.hpp"
#include "ostrel/updater/manifest.hpp"
#include "ostrel/updater/platform.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ostrel::updater {

inline constexpr std::string_view kProgressEvent = "updater://progress";
inline constexpr std::string_view kReadyEvent = "updater://ready";

struct Timeouts {
  std::chrono::milliseconds connect{15'000};
  // The longest stretch without a byte moving, for the manifest and the package.
  std::chrono::milliseconds idle{30'000};
  // The whole manifest request, so a server that drips bytes cannot hold a check.
  std::chrono::milliseconds check_total{60'000};
  // `pkexec dpkg -i` / `pkexec rpm -U`, including the time the user takes to authorise.
  std::chrono::milliseconds installer{15 * 60'000};
};

struct Config {
  std::string endpoints{};        // comma-separated URLs (see parse_endpoints)
  std::string pubkey{};           // standard base64 of a minisign public-key file
  std::string current_version{};  // the running version, SemVer
  std::string user_agent{};       // sent with the check and the download
  std::optional<PackageKind> kind{};
  std::filesystem::path cache_dir{};                // the application's cache folder
  std::optional<std::filesystem::path> appimage{};  // the running AppImage ($APPIMAGE)
  std::filesystem::path ca_file_for_tests{};
  Timeouts timeouts{};
  std::uint64_t max_package_bytes = 1ull << 30;
};

struct Status {
  bool configured = false;
  std::string current_version{};
  // {"configured", "currentVersion"}
  json::Value to_json() const;
};

struct UpdateInfo {
  std::string version{};
  std::optional<std::string> notes{};
  std::optional<std::string> date{};  // DateTime::display of "pub_date"
  // {"version", "notes", "date"}, absent values as null
  json::Value to_json() const;
};

// The payload of kProgressEvent: bytes received so far in this installation and the
// announced size.
struct Progress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total{};
  // {"done", "total"}, total null when the response announced none
  json::Value to_json() const;
};

// What a check found: all an installation needs.
struct Update {
  std::string version{};
  std::optional<std::string> notes{};
  std::optional<DateTime> pub_date{};
  Package package{};
  std::string user_agent{};  // the check's, so the download sends the same

  UpdateInfo info() const;
};

class Updater {
 public:
  explicit Updater(Config config);

  bool configured() const;
  Status status() const;

  // Blocking. Null when nothing newer exists (or no package for this platform);
  // errors "updater.not_configured", "updater.config", "updater.check". A check that
  // answers replaces the pending update with what it found; a failed one leaves it.
  CommandResult<std::optional<UpdateInfo>> check(std::stop_token stop = {});

  // Blocking. Takes the pending update and installs it, sending kProgressEvent per
  // received piece and kReadyEvent (null) once installed; errors
  // "updater.recording_in_progress" (the update stays pending),
  // "updater.nothing_pending", "updater.install" (the update is dropped).
  CommandResult<void> install(bool recording_active, const EventSink& emit, std::stop_token stop = {});

 private:
  Config config_;
  std::mutex mutex_;  // guards pending_ only, never across a wait
  std::optional<Update> pending_;
};

}  // namespace ostrel::updater
