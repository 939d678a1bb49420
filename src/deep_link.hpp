// Deep links: URLs of the application's scheme handed over on a command line, told to
// the web application as "deep-link://new-url" and logged natively without their
// query or fragment.
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app::deep_link {

inline constexpr std::string_view kEvent = "deep-link://new-url";
inline constexpr std::string_view kLogTarget = "ostrel_client_lib";
inline constexpr std::string_view kGetCurrent = "plugin:deep-link|get_current";

// The deep-link plugin's state: the last delivered URLs, which the web application
// reads as the current deep link.
struct DeepLinkState {
  explicit DeepLinkState(std::string scheme) : scheme(std::move(scheme)) {}
  const std::string scheme;
  mutable std::mutex lock;
  std::vector<std::string> current;
};

// The URL when the list holds exactly one argument after the program path and that
// argument is a URL of `scheme`.
std::optional<std::string> from_command_line(const std::vector<std::string>& argv, std::string_view scheme);

// "收到深链:" + scheme "://" host path; none for a text that is no URL.
std::optional<std::string> log_text(std::string_view url);

// Applies the command-line rule: makes the URL current and emits the event; whether
// the command line carried one.
bool handle_command_line(host::App& app, const std::vector<std::string>& argv);

// The current deep link as the web application reads it: the last delivered URLs, null
// before any. A callback that started the first instance is found here.
json::Value current(const DeepLinkState& state);

// "plugin:deep-link|get_current".
void register_commands(CommandTable& table);

// The native listener of the event: one INFO record per URL of the payload.
void log_received(const json::Value& payload);

}  // namespace ostrel::app::deep_link
