// The indicator library, opened at run time: without it the client runs without a tray.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>
#include <vector>

namespace ostrel::app::shell::tray {

// The library's functions this client calls, looked up by name.
struct IndicatorLibrary {
  using Indicator = void;
  Indicator* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(Indicator*, int status) = nullptr;
  void (*set_menu)(Indicator*, GtkMenu* menu) = nullptr;
  void (*set_icon)(Indicator*, const char* icon_name, const char* description) = nullptr;
  void (*set_title)(Indicator*, const char* title) = nullptr;
  void (*set_middle_click_target)(Indicator*, GtkWidget* item) = nullptr;

  static constexpr int kApplicationStatus = 0;
  static constexpr int kActive = 1;
};

// "libayatana-appindicator3.so.1", then "libappindicator3.so.1".
std::vector<std::string> default_library_names();

// The first of `names` that opens and has every function; otherwise what went wrong
// with each. The library stays loaded for the life of the process.
std::expected<IndicatorLibrary, std::string> load_indicator_library(const std::vector<std::string>& names);

}  // namespace ostrel::app::shell::tray
