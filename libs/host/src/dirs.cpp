/*
 * Derives an application's data and log paths from the environment, without creating either
 * folder.
 */
#include "ostrel/host/dirs.hpp"

namespace ostrel::host {

std::expected<AppDirs, std::string> app_dirs(std::string_view identifier, const EnvLookup& env) {
  std::filesystem::path base;
  const char* xdg = env("XDG_DATA_HOME");
  // The XDG rules have a relative path ignored, so it falls back to HOME just as an unset or empty
  // one does.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = env("HOME");
    if (!home || !*home) return std::unexpected(std::string("no home folder: HOME is not set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  AppDirs dirs;
  dirs.data = base / std::string(identifier);
  dirs.log = dirs.data / "logs";
  return dirs;
}

}  // namespace ostrel::host
