// The tray icon as files: the indicator takes icons by path, so the plain icon and its
// copies with the red and the amber dot are written once, as PNGs in a folder of ours.
#pragma once

#include "ostrel/shell/session_state.hpp"
#include "ostrel/shell/status_dot.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::app::shell::tray {

struct IconFiles {
  std::filesystem::path plain, recording, paused;
  // The file for a state: the red dot while starting or recording, amber while paused.
  const std::filesystem::path& for_state(ostrel::shell::RecordingStatus status) const;
};

// "<identifier>-tray" under $XDG_RUNTIME_DIR (the cache folder without one), made 0700
// and refused when it is a link or another user's.
std::filesystem::path icon_folder(const std::string& identifier);

// Makes the folder 0700 when missing; refused when it is a link or another user's.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);
// The image as a PNG file of mode 0600, written atomically.
std::expected<void, std::string> write_png(const std::filesystem::path& path, const ostrel::shell::RgbaImage& image);

std::expected<IconFiles, std::string> write_icon_files(const std::filesystem::path& folder,
                                                       const ostrel::shell::RgbaImage& icon);

}  // namespace ostrel::app::shell::tray
