// How this installation was packaged, and the manifest's platform keys it looks up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::updater {

enum class PackageKind { AppImage, Deb, Rpm };

// "appimage", "deb" or "rpm".
std::string_view name(PackageKind kind);
std::optional<PackageKind> package_kind_named(std::string_view name);

// "linux-x86_64-<kind>" first when the kind is known, then "linux-x86_64".
std::vector<std::string> platform_keys(std::optional<PackageKind> kind);

}  // namespace ostrel::updater
