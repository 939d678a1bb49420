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

// Roots whose every file at any depth may be served. A root may hold "*" components,
// each matching exactly one folder name ("<data>/users/*/audio").
class AssetScope {
 public:
  AssetScope() = default;
  explicit AssetScope(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // The canonical path of a regular file that lies strictly inside a root after
  // symbolic links are resolved; an error text otherwise.
  std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& requested) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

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
