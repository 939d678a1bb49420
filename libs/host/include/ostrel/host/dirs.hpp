// The application's folders, from the XDG base directories.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::host {

struct AppDirs {
  std::filesystem::path data;  // $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>
  std::filesystem::path log;   // data/"logs"
};

using EnvLookup = std::function<const char*(const char*)>;

// A relative XDG_DATA_HOME is ignored, as the XDG rules ask. Fails without a home folder.
std::expected<AppDirs, std::string> app_dirs(std::string_view identifier, const EnvLookup& env);

}  // namespace ostrel::host
