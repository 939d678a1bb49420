// The file chooser the pages open, modal to the window that asked: the desktop's own
// where GTK hands choosers to its portal, else GTK's dialog, kept inside the work area
// of the monitor that window is on.
#pragma once

#include "ostrel/host/app.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialog {
  std::string title;  // empty: the application's name
  bool multiple = false;
  bool directory = false;  // choose folders instead of files
  // A folder to start in, or a file to start on (its folder when it does not exist).
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The chosen paths; empty when the user cancelled. A path that is not UTF-8 (GLib's
// filename encoding need not be) is given as its display name, the text the page
// can hold and show; `chosen_path` gives its bytes back.
using DialogDone = std::function<void(std::vector<std::string> chosen)>;

// UI thread only. Shows the chooser and returns at once; `done` runs on the UI thread
// when the user has answered, however long that takes. One chooser at a time: while
// one is showing, this answers an error and shows nothing.
std::expected<void, std::string> open_file_dialog(Window& parent, OpenDialog options, DialogDone done);

// The title of a chooser opened without one; set once at start, before any chooser.
void set_dialog_application_name(std::string name);

// Any thread: the path a display name given for a chosen path stands for, or the text
// itself as a path when no chooser gave it.
std::filesystem::path chosen_path(std::string_view given);

}  // namespace ostrel::host
