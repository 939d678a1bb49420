// The file chooser the pages open: the desktop's own (through the portal where the
// desktop has one, else GTK's dialog), modal to the window that asked.
#pragma once

#include "ostrel/host/app.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialog {
  std::string title;  // empty: the chooser's own
  bool multiple = false;
  bool directory = false;  // choose folders instead of files
  // A folder to start in, or a file to start on (its folder when it does not exist).
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The chosen paths; empty when the user cancelled.
using DialogDone = std::function<void(std::vector<std::string> chosen)>;

// UI thread only. Shows the chooser and returns at once; `done` runs on the UI thread
// when the user has answered, however long that takes. One chooser at a time: while
// one is showing, this answers an error and shows nothing.
std::expected<void, std::string> open_file_dialog(Window& parent, OpenDialog options, DialogDone done);

}  // namespace ostrel::host
