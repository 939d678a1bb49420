// "plugin:app|...": the program's identity as built, and the application-event
// listeners (this platform has no application events, so a listener is kept but never
// called).
#include "components/components.hpp"

#include "ostrel/host/components/host_info.hpp"
#include "ostrel/updater/built_in.hpp"

namespace ostrel::app::components {
namespace {

std::string name(host::App& app) { return app.config().product_name; }
std::string version(host::App& app) { return app.config().version; }
std::string identifier(host::App& app) { return app.config().identifier; }
std::string host_version() { return host::host_version(); }
bool supports_multiple_windows() { return true; }

// An empty result reaches the page as null, because write_answer writes an optional without a
// value that way.
std::optional<std::string> bundle_type() {
  auto kind = updater::built_in_package_kind();
  if (!kind) return std::nullopt;
  return std::string(updater::name(*kind));
}

// Ignores both values, yet the readers bound to it still check them: a call without "event", or
// with a handler that does not decode as an unsigned integer, is rejected. Otherwise the void
// result answers null.
void listener_noted(const std::string&, std::uint64_t) {}

}  // namespace

void register_app_info(CommandTable& table) {
  // app_handle yields a reference wrapper, which converts to the host::App& parameter.
  table.sync("plugin:app|name", bind(name, app_handle));
  table.sync("plugin:app|version", bind(version, app_handle));
  table.sync("plugin:app|identifier", bind(identifier, app_handle));
  table.sync("plugin:app|host_version", bind(host_version));
  table.sync("plugin:app|bundle_type", bind(bundle_type));
  table.sync("plugin:app|supports_multiple_windows", bind(supports_multiple_windows));
  table.sync("plugin:app|register_listener",
             bind(listener_noted, req<std::string>("event"), req<std::uint64_t>("handler")));
  // The same empty function serves removal, but the number is read from "channelId" here and from
  // "handler" when registering.
  table.sync("plugin:app|remove_listener",
             bind(listener_noted, req<std::string>("event"), req<std::uint64_t>("channelId")));
}

}  // namespace ostrel::app::components
