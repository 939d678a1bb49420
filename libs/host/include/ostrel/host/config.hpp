// The shell configuration the host starts with, fixed at build time: identity, the
// configured windows, the security policy, build, packaging and plugin settings.
// Generated from config/ by ostrel-config; nothing of it is read at run time.
#pragma once

#include "ostrel/base/json.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::host {

enum class Theme { Light, Dark };

struct Rgba {
  unsigned char r, g, b, a;
};

// A borrowed RGBA image, 4 bytes per pixel, row by row.
struct Image {
  std::span<const unsigned char> rgba;
  int width = 0;
  int height = 0;
};

// One window definition. Keys that mean nothing to GTK or WebKit on Linux can be
// stated in the configuration but are not carried here.
struct WindowSpec {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a page of the embedded web application
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Ostrel";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  bool javascript_disabled = false;
};

// A directive of the content-security policy and its sources, separated by single
// blanks, in the order the policy was written.
struct CspDirective {
  std::string name;
  std::string sources;
};
using ContentSecurityPolicy = std::vector<CspDirective>;

struct SecurityPolicy {
  ContentSecurityPolicy csp;
  // Glob patterns of the files the asset scheme may serve; "$APPDATA" is the data
  // folder, "*" one path component, "**" any number of them.
  std::vector<std::string> asset_scope;
  bool freeze_prototype = false;
};

struct BuildSettings {
  std::string dev_url;  // stored always; loaded only by a development build
  bool use_dev_server = false;
  std::string frontend_dist;
};

struct PackagingSettings {
  std::vector<std::string> icons;
};

// Plugin name to its settings value (objects with their keys in ascending order).
using PluginSettings = std::map<std::string, json::Value, std::less<>>;

struct ShellConfig {
  std::string identifier;  // reverse-domain; also the single-instance bus name
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::vector<WindowSpec> windows;
  SecurityPolicy security;
  BuildSettings build;
  PackagingSettings packaging;
  PluginSettings plugins;
};

}  // namespace ostrel::host
