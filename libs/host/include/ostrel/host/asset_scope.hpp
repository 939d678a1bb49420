// The asset scheme's file access: local media under allowed roots only, with byte
// ranges so audio can seek.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

// Why a file is not served; each cause has its own answer.
struct AssetRefusal {
  enum class Cause {
    BadPath,     // not an absolute path
    Missing,     // nothing there
    Outside,     // outside the allowed folders, or a link took its place
    NotAFile,    // a folder, a device, a pipe
    Unreadable,  // the system refused to open or read it
  };
  Cause cause;
  std::string text;
};

// A file opened for serving; closes it unless its descriptor is handed on.
class OpenedAsset {
 public:
  OpenedAsset(int fd, std::filesystem::path path, std::uint64_t size);
  OpenedAsset(OpenedAsset&& other) noexcept;
  OpenedAsset& operator=(OpenedAsset&&) = delete;
  ~OpenedAsset();
  int fd() const { return fd_; }
  // The descriptor, now the caller's to close.
  int release();
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::filesystem::path path_;
  std::uint64_t size_;
};

// The files the asset scheme may serve, as glob patterns over path components:
// "$APPDATA" stands for the application data folder, "*" matches within one component
// and "**" any number of components ("$APPDATA/users/*/audio/**").
class AssetScope {
 public:
  AssetScope() = default;
  AssetScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_data);

  // The canonical path of a regular file that a pattern admits. Both sides are
  // canonicalised (symbolic links resolved, "." and ".." gone) before the components
  // are compared.
  std::expected<std::filesystem::path, AssetRefusal> resolve(const std::filesystem::path& requested) const;

  // The file resolve admits, opened once along its canonical path with no link at any
  // component, and checked to be a regular file as opened: a link swapped in after the
  // check is refused, never followed.
  std::expected<OpenedAsset, AssetRefusal> open(const std::filesystem::path& requested) const;

 private:
  struct Pattern {
    std::filesystem::path fixed;       // the leading components without wildcards
    std::vector<std::string> matched;  // the components from the first wildcard on
  };
  std::vector<Pattern> patterns_;
};

// The file path of an asset URL's percent-encoded path, decoded exactly once; a
// malformed escape or an encoded NUL is refused.
std::expected<std::filesystem::path, std::string> decode_asset_path(std::string_view raw);

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeError { Unsatisfiable };

// Reads a Range header for a file of `size` bytes. None: serve the whole file (no
// header, a malformed one, or several ranges). Unsatisfiable: answer 416.
std::expected<std::optional<ByteRange>, RangeError> parse_range(std::string_view header, std::uint64_t size);

}  // namespace ostrel::host
