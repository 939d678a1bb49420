#include "ostrel/host/notify.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/markup.hpp"
#include "notify_name.hpp"
#include "session_bus.hpp"

#include <mutex>
#include <string>
#include <thread>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host::notify";
constexpr std::chrono::seconds kConnectBound{3};
constexpr gint32 kServerDefaultTimeout = -1;

// Never destroyed: a notification thread may still run while the process exits.
struct AppName {
  std::mutex lock;
  std::string text;
};
AppName& app_name() {
  static auto* name = new AppName;
  return *name;
}

std::string current_app_name() {
  std::lock_guard guard(app_name().lock);
  return app_name().text;
}

// One connection for the process, made on first use and kept until exit (never
// released, so no thread can see it go).
GDBusConnection* notification_bus() {
  static auto* lock = new std::mutex;
  static GDBusConnection* connection = nullptr;
  static bool tried = false;
  std::lock_guard guard(*lock);
  if (!tried) {
    tried = true;
    std::string error;
    connection = connect_bounded(kConnectBound, error);
    if (!connection) log::warn(kTarget, "no session bus for notifications: {}", error);
  }
  return connection;
}

// The application id names the desktop entry and the icon the package installs, by
// which notification servers show and group our notifications.
std::string application_id() {
  GApplication* app = g_application_get_default();
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  return id ? id : "";
}

void send(const std::string& title, const std::string& body) {
  GDBusConnection* bus = notification_bus();
  if (!bus) return;
  g_autoptr(GDBusMessage) message = g_dbus_message_new_method_call(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  const std::string name = current_app_name();
  const std::string id = application_id();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  if (!id.empty()) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id.c_str()));
  g_dbus_message_set_body(message, g_variant_new("(susssasa{sv}i)", name.c_str(), 0u, id.c_str(), title.c_str(),
                                                 body.c_str(), nullptr, &hints, kServerDefaultTimeout));
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_autoptr(GError) err = nullptr;
  if (!g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &err))
    log::warn(kTarget, "notification not sent: {}", err ? err->message : "unknown error");
}

}  // namespace

void set_notification_app_name(std::string name) {
  std::lock_guard guard(app_name().lock);
  app_name().text = std::move(name);
}

void notify(std::string_view title, std::string_view body) {
  // The first call may wait for the bus connection; no caller waits for that.
  std::thread([title = std::string(title), body = markup::escape_text(body)] { send(title, body); }).detach();
}

}  // namespace ostrel::host
