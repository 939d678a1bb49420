/*
 * Takes a link from the command line, keeps it as the current one and announces it to listeners.
 * Pages can also ask for it later, and the log listener writes a shortened form.
 */
#include "deep_link.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"

namespace ostrel::app::deep_link {

std::optional<std::string> from_command_line(const std::vector<std::string>& argv, std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  auto url = url::Url::parse(argv[1]);
  if (!url || url->scheme() != scheme) return std::nullopt;
  // The argument is returned as it was given, not as the parser would write it.
  return argv[1];
}

std::optional<std::string> log_text(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url) return std::nullopt;
  return "收到深链:" + url->scheme() + "://" + url->host().value_or("") + url->path();
}

bool handle_command_line(host::App& app, const std::vector<std::string>& argv) {
  auto state = app.states().get<DeepLinkState>();
  if (!state) return false;
  auto url = from_command_line(argv, state->scheme);
  if (!url) return false;
  {
    // The link is stored before the event, so a listener that asks for the current one finds it.
    // The lock ends before the emit, as current() takes the same mutex.
    std::lock_guard guard(state->lock);
    state->current = {*url};
  }
  app.emit(kEvent, json::Value::array({*url}));
  return true;
}

json::Value current(const DeepLinkState& state) {
  std::lock_guard guard(state.lock);
  if (state.current.empty()) return json::Value();
  return json::Value(state.current);
}

void register_commands(CommandTable& table) {
  table.sync(std::string(kGetCurrent), bind(current, state<DeepLinkState>));
}

void log_received(const json::Value& payload) {
  // The level is checked first, which saves parsing links that would not be logged.
  if (!payload.is_array() || !log::enabled(log::Level::Info, kLogTarget)) return;
  for (const auto& item : payload) {
    if (!item.is_string()) continue;
    if (auto text = log_text(item.get<std::string>())) log::write(log::Level::Info, kLogTarget, *text);
  }
}

}  // namespace ostrel::app::deep_link
