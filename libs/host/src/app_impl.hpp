// What the application handle holds; shared by the modules of the host that make up
// the running application (windows, schemes, the run loop).
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/host/asset_scope.hpp"
#include "ostrel/host/media_server.hpp"
#include "ostrel/host/view_listeners.hpp"
#include "single_instance.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::host {

class WebWindow;

struct App::Impl {
  App* self = nullptr;
  AppConfig config;
  std::expected<AppDirs, std::string> dirs;
  StateRegistry states;
  AssetScope scope;
  SingleInstance instance;
  SecondLaunchHandler on_second_launch;
  CommandHandler command_handler;
  SetupHook setup;
  WindowEventHook window_hook;
  PageListenHook page_listen;
  PopupOrigins popup_origins;
  std::mutex listeners_lock;
  std::multimap<std::string, EventListener, std::less<>> listeners;
  ViewListeners view_listeners;  // UI thread only
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  GtkApplication* gtk = nullptr;
  std::optional<int> exit_status;
  std::vector<std::string> argv;
  std::string dev_origin;              // empty unless a development build loads the dev server
  std::unique_ptr<MediaServer> media;  // none if the loopback port could not be opened

  void create_window(const WindowSpec& spec);
};

// The two custom schemes of every web view: the embedded application and local media.
void register_app_scheme(App::Impl& app);
void register_asset_scheme(App::Impl& app);
// The loopback server for the players, its origin admitted by the pages' media-src.
void start_media_server(App::Impl& app);

}  // namespace ostrel::host
