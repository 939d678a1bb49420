// "plugin:event|...": events between the web application and the shell. An emit
// reaches the native listeners and every web view; a view's handlers are its bridge's.
#include "components/components.hpp"

#include <atomic>
#include <cctype>

namespace ostrel::app::components {
namespace {

// Letters, digits, "-", "/", ":" and "_": names that cannot be read as anything else.
std::expected<void, std::string> check_event_name(const std::string& event) {
  if (event.empty()) return std::unexpected(std::string("an event name may not be empty"));
  for (unsigned char c : event)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return std::unexpected("invalid event name \"" + event + "\": only letters, digits, -, /, : and _ may appear");
  return {};
}

std::expected<void, std::string> emit(host::App& app, const std::string& event, const std::optional<json::Value>& payload) {
  if (auto named = check_event_name(event); !named) return named;
  app.emit(event, payload.value_or(json::Value()));
  return {};
}

// Target {"kind": "Any"} reaches every view; a view named by label does not exist
// here yet, or is unavailable as a target of its own.
std::expected<void, std::string> emit_to(host::App& app, const json::Value& target, const std::string& event,
                                         const std::optional<json::Value>& payload) {
  if (auto named = check_event_name(event); !named) return named;
  const json::Value kind = target.is_object() && target.contains("kind") ? target["kind"] : json::Value();
  if (kind == "Any") return emit(app, event, payload);
  const json::Value label = target.is_object() && target.contains("label") ? target["label"] : json::Value();
  if (!label.is_string()) return std::unexpected("invalid event target " + target.dump());
  if (!app.window(label.get<std::string>())) return std::unexpected(no_window(label.get<std::string>()));
  return std::unexpected("events to one window are unavailable: this build has no per-window event delivery");
}

std::uint64_t next_listener() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

std::expected<std::uint64_t, std::string> listen(const std::string& event, std::uint64_t) {
  if (auto named = check_event_name(event); !named) return std::unexpected(named.error());
  return next_listener();
}

std::expected<void, std::string> unlisten(const std::string& event, std::uint64_t) { return check_event_name(event); }

}  // namespace

void register_event(CommandTable& table) {
  table.sync("plugin:event|emit", bind(emit, app_handle, req<std::string>("event"), opt<json::Value>("payload")));
  table.sync("plugin:event|emit_to", bind(emit_to, app_handle, req<json::Value>("target"), req<std::string>("event"),
                                          opt<json::Value>("payload")));
  table.sync("plugin:event|listen", bind(listen, req<std::string>("event"), req<std::uint64_t>("handler")));
  table.sync("plugin:event|unlisten", bind(unlisten, req<std::string>("event"), req<std::uint64_t>("eventId")));
}

}  // namespace ostrel::app::components
