// The steps of an installation: a private download folder, the download itself, and
// putting the verified package in place.
#pragma once

#include "ostrel/base/events.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/updater/platform.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

namespace ostrel::updater {

template <class T>
using Step = std::expected<T, std::string>;  // the error is a text for the user

// A fresh folder of mode 0700 in "<cache>/updates", removed with everything in it when
// the object goes (and "updates" too when nothing else is left in it).
class DownloadFolder {
 public:
  static Step<DownloadFolder> create(const std::filesystem::path& cache_dir);
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit DownloadFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Streams the package into a new file `target` (mode 0600), refusing a body announced
// or grown past `cap` and a body shorter than announced, and sends one progress event
// per received piece.
Step<void> download_package(const http::Client& client, const std::string& url, const std::filesystem::path& target,
                            std::uint64_t cap, const EventSink& emit, std::stop_token stop);

// Copies the open package into a temporary file beside the AppImage, makes it 0755,
// syncs it and renames it over the AppImage (the file a link points to, when it is
// one). On failure the AppImage is untouched and the temporary file gone.
Step<void> replace_appimage(const std::filesystem::path& appimage, int package_fd);

// `pkexec dpkg -i PATH` or `pkexec rpm -U PATH`, waited for at most `deadline`.
Step<void> run_package_manager(PackageKind kind, const std::filesystem::path& package,
                               std::chrono::milliseconds deadline, std::stop_token stop);

}  // namespace ostrel::updater
