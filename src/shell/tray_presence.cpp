#include "shell/tray_presence.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>
#include <string_view>
#include <utility>

namespace ostrel::app::shell::tray {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallBoundMs = 2000;
// How long a present watcher may go without listing our item before it is made anew,
// and how many times in a row; a new watcher allows as many again.
constexpr unsigned kCheckAfterMs = 3000;
constexpr int kRemakes = 5;

// An item is listed as the bus name that registered it, with or without its path.
bool lists(GVariant* items, const char* name) {
  if (!name || !g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY)) return false;
  const std::string_view ours(name);
  GVariantIter it;
  g_variant_iter_init(&it, items);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&it, "&s", &item)) {
    const std::string_view listed(item);
    if (listed == ours || (listed.starts_with(ours) && listed.size() > ours.size() && listed[ours.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

HostPresence::HostPresence(std::function<void()> on_item_missing) : on_item_missing_(std::move(on_item_missing)) {
  // Asked once at once, so a start into the tray ("--hidden") knows; then followed.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallBoundMs, nullptr, nullptr);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      store_host(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished, this,
                            nullptr);
}

bool HostPresence::present() const { return sni_host_.load() || xembed_tray_present(); }

void HostPresence::on_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  if (self->subscription_ == 0) {
    // Every signal of the watcher (a host or an item registered or gone) is a reason to
    // ask again.
    self->subscription_ = g_dbus_connection_signal_subscribe(bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
  }
  self->bus_ = bus;
  self->watcher_present_ = true;
  self->item_listed_ = false;
  self->remakes_left_ = kRemakes;
  self->ask_watcher(bus);
  self->schedule_check();
}

void HostPresence::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  self->sni_host_.store(false);
  self->watcher_present_ = false;
  self->item_listed_ = false;
}

void HostPresence::on_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
  static_cast<HostPresence*>(data)->ask_watcher(bus);
}

void HostPresence::ask_watcher(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kCallBoundMs, nullptr, on_properties, this);
}

void HostPresence::on_properties(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    g_clear_error(&error);
    self->sni_host_.store(false);
    self->item_listed_ = false;
    return;
  }
  self->read_properties(reply);
}

void HostPresence::store_host(GVariant* value) {
  sni_host_.store(value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
}

void HostPresence::read_properties(GVariant* reply) {
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariant* host = g_variant_lookup_value(all, "IsStatusNotifierHostRegistered", G_VARIANT_TYPE_BOOLEAN);
  store_host(host);
  GVariant* items = g_variant_lookup_value(all, "RegisteredStatusNotifierItems", G_VARIANT_TYPE_STRING_ARRAY);
  item_listed_ = items && bus_ && lists(items, g_dbus_connection_get_unique_name(bus_));
  if (items) g_variant_unref(items);
  if (host) g_variant_unref(host);
  g_variant_unref(all);
  g_variant_unref(reply);
}

void HostPresence::schedule_check() {
  if (check_ == 0) check_ = g_timeout_add(kCheckAfterMs, on_check, this);
}

gboolean HostPresence::on_check(gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  self->check_ = 0;
  if (!self->watcher_present_ || self->item_listed_ || self->remakes_left_ <= 0) return G_SOURCE_REMOVE;
  --self->remakes_left_;
  if (self->on_item_missing_) self->on_item_missing_();
  if (self->bus_) self->ask_watcher(self->bus_);
  self->schedule_check();
  return G_SOURCE_REMOVE;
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
