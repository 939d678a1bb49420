// Semantic versions (SemVer 2.0.0): strict reading and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release{};  // dot-separated identifiers, empty for a release
  std::string build{};                     // after "+"; ignored by precedence

  // The whole text must be one version: no "v" prefix, no white space, numbers without
  // leading zeros that fit 64 bits, non-empty identifiers of [0-9A-Za-z-].
  static std::optional<SemVer> parse(std::string_view text);
};

// Precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace ostrel::updater
