// Start at login: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<identifier>.desktop",
// that starts the program with "--hidden", so that it comes up in the tray.
#pragma once

#include "ostrel/host/desktop_entry.hpp"
#include "ostrel/host/dirs.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::host::autostart {

struct Entry {
  std::string name;                  // the product name shown by session managers
  std::filesystem::path executable;  // absolute
  std::vector<std::string> args{"--hidden"};
  std::string icon{};  // the icon's name in the desktop's icon theme
  std::vector<desktop_entry::LocalizedText> comment{};
};

// The entry's file, or why there is none (no home folder).
std::expected<std::filesystem::path, std::string> entry_file(std::string_view identifier, const EnvLookup& env);

// The Desktop Entry text, with the command line quoted as the Desktop Entry format asks.
std::string desktop_entry(const Entry& entry);

// Written atomically, its folder created when missing.
std::expected<void, std::string> enable(const std::filesystem::path& file, const Entry& entry);
// Removed; an entry that is not there is no error.
std::expected<void, std::string> disable(const std::filesystem::path& file);
// There, and not switched off by "Hidden=true" (what a session's settings write).
std::expected<bool, std::string> is_enabled(const std::filesystem::path& file);

}  // namespace ostrel::host::autostart
