// "plugin:event|...": events between the web application and the shell. An emit
// reaches the native listeners and the web views that listen for it; a view listens
// through its bridge, which registers each handler here.
#include "components/components.hpp"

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

std::expected<void, std::string> emit(host::App& app, const std::string& event,
                                      const std::optional<json::Value>& payload) {
  if (auto named = check_event_name(event); !named) return named;
  app.emit(event, payload.value_or(json::Value()));
  return {};
}

// Target {"kind": "Any"} reaches every view that listens (and the native listeners);
// a target with a label only that window's view, when it listens.
std::expected<void, std::string> emit_to(host::App& app, const json::Value& target, const std::string& event,
                                         const std::optional<json::Value>& payload) {
  if (auto named = check_event_name(event); !named) return named;
  const json::Value kind = target.is_object() && target.contains("kind") ? target["kind"] : json::Value();
  if (kind == "Any") return emit(app, event, payload);
  const json::Value label = target.is_object() && target.contains("label") ? target["label"] : json::Value();
  if (!label.is_string()) return std::unexpected("invalid event target " + target.dump());
  if (!app.window(label.get<std::string>()))
    return std::unexpected(host::App::no_window_text(label.get<std::string>()));
  app.emit_to(label.get<std::string>(), event, payload.value_or(json::Value()));
  return {};
}

// The calling view's page listens from now on; `handler` is its bridge's own number.
std::expected<std::uint64_t, std::string> listen(host::App& app, const std::string& caller, const std::string& event,
                                                 std::uint64_t) {
  if (auto named = check_event_name(event); !named) return std::unexpected(named.error());
  return app.listen_in_view(caller, event);
}

std::expected<void, std::string> unlisten(host::App& app, const std::string& caller, const std::string& event,
                                          std::uint64_t id) {
  if (auto named = check_event_name(event); !named) return named;
  app.unlisten_in_view(caller, event, id);
  return {};
}

}  // namespace

void register_event(CommandTable& table) {
  table.sync("plugin:event|emit", bind(emit, app_handle, req<std::string>("event"), opt<json::Value>("payload")));
  table.sync("plugin:event|emit_to", bind(emit_to, app_handle, req<json::Value>("target"), req<std::string>("event"),
                                          opt<json::Value>("payload")));
  table.sync("plugin:event|listen",
             bind(listen, app_handle, window_label, req<std::string>("event"), req<std::uint64_t>("handler")));
  table.sync("plugin:event|unlisten",
             bind(unlisten, app_handle, window_label, req<std::string>("event"), req<std::uint64_t>("eventId")));
}

}  // namespace ostrel::app::components
