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
// A watcher on a loaded machine may take seconds to answer; each call is given as long
// as a start into the tray waits for a host.
constexpr int kCallBoundMs = HostPresence::kHostWaitMs;
// The first question waits on the UI thread, before the windows are shown.
constexpr int kFirstCallBoundMs = 2000;
// How long a present watcher may go without listing our item before it is looked at
// again (and the item made anew when the watcher answered without it), and how many
// times in a row; a new watcher allows as many again.
constexpr unsigned kCheckAfterMs = 3000;
constexpr int kChecks = 5;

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
  // Asked once at once, briefly, so that the first decisions (a start into the tray, a
  // close) usually know; a watcher slower than that answers on the UI thread's loop,
  // and until it has, a start into the tray waits for it.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstCallBoundMs, nullptr, nullptr);
    if (reply) {
      g_autoptr(GVariant) value = nullptr;
      g_variant_get(reply, "(v)", &value);
      store_host(value);
    }
  }
  host_wait_over_ = sni_host_.load();
  if (!host_wait_over_) host_wait_ = g_timeout_add(kHostWaitMs, on_host_wait_over, this);
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished, this,
                            nullptr);
}

bool HostPresence::present() const { return sni_host_.load() || xembed_tray_present(); }

void HostPresence::await_host(std::function<void()> then) {
  if (host_wait_over_) return then();
  awaiting_host_.push_back(std::move(then));
}

void HostPresence::end_host_wait() {
  if (host_wait_over_) return;
  host_wait_over_ = true;
  if (host_wait_ != 0) g_source_remove(host_wait_);
  host_wait_ = 0;
  for (auto& then : std::exchange(awaiting_host_, {})) then();
}

gboolean HostPresence::on_host_wait_over(gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  self->host_wait_ = 0;
  self->end_host_wait();
  return G_SOURCE_REMOVE;
}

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
  self->item_listed_.reset();
  self->checks_left_ = kChecks;
  self->ask_watcher(bus);
  self->schedule_check();
}

void HostPresence::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  self->sni_host_.store(false);
  self->watcher_present_ = false;
  self->item_listed_.reset();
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
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) {
    self->sni_host_.store(false);
    self->item_listed_.reset();
    return;
  }
  self->read_properties(reply);
  if (self->sni_host_.load()) self->end_host_wait();
}

void HostPresence::store_host(GVariant* value) {
  sni_host_.store(value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
}

void HostPresence::read_properties(GVariant* reply) {
  g_autoptr(GVariant) all = g_variant_get_child_value(reply, 0);
  g_autoptr(GVariant) host = g_variant_lookup_value(all, "IsStatusNotifierHostRegistered", G_VARIANT_TYPE_BOOLEAN);
  store_host(host);
  g_autoptr(GVariant) items = g_variant_lookup_value(all, "RegisteredStatusNotifierItems", G_VARIANT_TYPE_STRING_ARRAY);
  item_listed_ = items && bus_ && lists(items, g_dbus_connection_get_unique_name(bus_));
}

void HostPresence::schedule_check() {
  if (check_ == 0) check_ = g_timeout_add(kCheckAfterMs, on_check, this);
}

gboolean HostPresence::on_check(gpointer data) {
  auto* self = static_cast<HostPresence*>(data);
  self->check_ = 0;
  if (!self->watcher_present_ || self->item_listed_ == true || self->checks_left_ <= 0) return G_SOURCE_REMOVE;
  --self->checks_left_;
  // Only a watcher that answered without our item missed or refused it. One that has
  // not answered yet (a slow one) still has the registration before it, and would go on
  // to ask an item that was made anew meanwhile for an object that is gone.
  if (self->item_listed_ == false && self->on_item_missing_) self->on_item_missing_();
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
