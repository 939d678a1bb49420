/*
 * Opens the indicator library with dlopen and collects its functions as typed pointers.
 * load_indicator_library tries the names in order through open_one, which accepts a library only
 * when find has resolved all six symbols; the reasons for the rejected names are joined into one
 * error.
 */
#include "shell/tray_indicator.hpp"

#include <dlfcn.h>

namespace ostrel::app::shell::tray {
namespace {

template <class F>
bool find(void* handle, const char* symbol, F& slot, std::string& missing) {
  void* address = ::dlsym(handle, symbol);
  if (!address) {
    missing += missing.empty() ? symbol : std::string(", ") + symbol;
    return false;
  }
  slot = reinterpret_cast<F>(address);
  return true;
}

std::expected<IndicatorLibrary, std::string> open_one(const std::string& name) {
  // RTLD_NOW makes unresolved function references fail here, where the next name can still be
  // tried, and not at a later call.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : name + ": cannot be opened");
  }
  IndicatorLibrary lib;
  std::string missing;
  // The results of find are not looked at one by one: the lookups all run, so the error can list
  // several absent symbols at once, separated by commas.
  find(handle, "app_indicator_new", lib.create, missing);
  find(handle, "app_indicator_set_status", lib.set_status, missing);
  find(handle, "app_indicator_set_menu", lib.set_menu, missing);
  find(handle, "app_indicator_set_icon_full", lib.set_icon, missing);
  find(handle, "app_indicator_set_title", lib.set_title, missing);
  find(handle, "app_indicator_set_secondary_activate_target", lib.set_middle_click_target, missing);
  if (!missing.empty()) {
    ::dlclose(handle);
    return std::unexpected(name + " lacks " + missing);
  }
  // The handle stays open, since the pointers lead into the loaded code.
  return lib;
}

}  // namespace

std::vector<std::string> default_library_names() { return {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}; }

std::expected<IndicatorLibrary, std::string> load_indicator_library(const std::vector<std::string>& names) {
  std::string failures;
  for (const auto& name : names) {
    auto lib = open_one(name);
    if (lib) return lib;
    failures += failures.empty() ? lib.error() : "; " + lib.error();
  }
  return std::unexpected(failures.empty() ? std::string("no indicator library named") : failures);
}

}  // namespace ostrel::app::shell::tray
