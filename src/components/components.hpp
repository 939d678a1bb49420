// The shell components the web application reaches by "plugin:" commands, once the
// access authority admitted the call. Each component is one module here; this is
// where they all register.
#pragma once

#include "command.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::app::components {

void register_commands(CommandTable& table);

// A command that always answers `error`: what this desktop cannot do, said by name.
void register_refused(CommandTable& table, std::string command, CommandError error);

// The window a call's "label" names, the caller's when it names none; the
// missing-window error when that window is not open.
std::expected<host::Window*, CommandError> named_window(host::App& app, const std::string& caller,
                                                        const std::optional<std::string>& label);

// Physical pixels as the window and webview components answer them.
json::Value point_json(host::PixelPoint at);
json::Value size_json(host::PixelSize size);

// The labels of the windows open now (UI thread only).
std::vector<std::string> open_window_labels(host::App& app);

// A member of an options object read with the strict decoders: `fallback` when absent
// or null, else the decoded value or the member's name with why it does not decode.
template <class T>
std::expected<T, std::string> field(const json::Value& object, std::string_view key, T fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  auto value = json::Decode<T>::read(*found);
  if (!value) return std::unexpected(std::string(key) + ": " + value.error().message);
  return std::move(*value);
}

// This process's environment, as the folder look-ups read it.
host::EnvLookup process_env();
// The running executable's path.
std::expected<std::filesystem::path, std::string> own_executable();

// One per component, each in its own module.
void register_path(CommandTable& table);
void register_app_info(CommandTable& table);
void register_event(CommandTable& table);
void register_image(CommandTable& table);
void register_webview(CommandTable& table);
void register_http(CommandTable& table);
void register_autostart(CommandTable& table);
void register_window(CommandTable& table);
void register_dialog(CommandTable& table);
void register_notification(CommandTable& table);
void register_opener(CommandTable& table);
void register_process(CommandTable& table);
void register_menu(CommandTable& table);
void register_tray(CommandTable& table);

}  // namespace ostrel::app::components
