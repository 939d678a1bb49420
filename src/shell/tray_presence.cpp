#include "shell/tray_presence.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>

namespace ostrel::app::shell::tray {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallBoundMs = 2000;

}  // namespace

HostPresence::HostPresence() {
  // Asked once at once, so a start into the tray ("--hidden") knows; then followed.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallBoundMs, nullptr, nullptr);
    if (reply) store_answer(reply);
    g_object_unref(bus);
  }
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished, this,
                            nullptr);
}

bool HostPresence::present() const { return sni_host_.load() || xembed_tray_present(); }

void HostPresence::on_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  if (self->subscription_ == 0) {
    // Every signal of the watcher (a host registered or gone) is a reason to ask again.
    self->subscription_ = g_dbus_connection_signal_subscribe(bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
  }
  self->ask_watcher(bus);
}

void HostPresence::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<HostPresence*>(data)->sni_host_.store(false);
}

void HostPresence::on_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
  static_cast<HostPresence*>(data)->ask_watcher(bus);
}

void HostPresence::ask_watcher(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallBoundMs, nullptr, on_property, this);
}

void HostPresence::on_property(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    g_clear_error(&error);
    self->sni_host_.store(false);
    return;
  }
  self->store_answer(reply);
}

void HostPresence::store_answer(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  sni_host_.store(g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const int screen = DefaultScreen(x);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace ostrel::app::shell::tray
