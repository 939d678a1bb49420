/*
 * Translates package kinds to their short names and back, and builds the platform keys under which
 * a manifest is searched. package_kind_named compares against name(), so both directions share one
 * spelling.
 */
#include "ostrel/updater/platform.hpp"

namespace ostrel::updater {
namespace {

// The client is built for x86-64 Linux only.
constexpr std::string_view kPlatform = "linux-x86_64";

}  // namespace

std::string_view name(PackageKind kind) {
  switch (kind) {
    case PackageKind::AppImage: return "appimage";
    case PackageKind::Deb: return "deb";
    case PackageKind::Rpm: return "rpm";
  }
  return {};
}

std::optional<PackageKind> package_kind_named(std::string_view text) {
  for (auto kind : {PackageKind::AppImage, PackageKind::Deb, PackageKind::Rpm})
    if (name(kind) == text) return kind;
  return std::nullopt;
}

std::vector<std::string> platform_keys(std::optional<PackageKind> kind) {
  std::vector<std::string> keys;
  // The specific key goes first, since the manifest lookup takes the first match:
  // "linux-x86_64-deb", then "linux-x86_64".
  if (kind) keys.push_back(std::string(kPlatform) + "-" + std::string(name(*kind)));
  keys.emplace_back(kPlatform);
  return keys;
}

}  // namespace ostrel::updater
