// Whether anyone shows tray icons: a StatusNotifier host registered with the watcher on
// the session bus, or an XEmbed tray owning the _NET_SYSTEM_TRAY_S0 selection. A window
// is hidden into the tray only while one is there.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>

namespace ostrel::app::shell::tray {

// Follows the watcher on the session bus: its appearance, its signals and its
// disappearance, whether a host shows items, and whether ours is among them. UI thread
// only; lives for the process.
class HostPresence {
 public:
  // `on_item_missing` runs on the UI thread when a watcher is there but has not listed
  // our item for a while: a watcher that appeared after the indicator was made (a panel
  // that starts after the client at login, or restarts), or one that refused the
  // indicator's registration while it was still starting. It should make the item anew.
  explicit HostPresence(std::function<void()> on_item_missing);
  HostPresence(const HostPresence&) = delete;
  HostPresence& operator=(const HostPresence&) = delete;

  // A StatusNotifier host as last reported, or an XEmbed tray now.
  bool present() const;

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self);
  static void on_properties(GObject*, GAsyncResult*, gpointer self);
  static gboolean on_check(gpointer self);
  void ask_watcher(GDBusConnection* bus);
  void store_host(GVariant* value);
  void read_properties(GVariant* reply);  // takes the reply
  void schedule_check();

  std::function<void()> on_item_missing_;
  GDBusConnection* bus_ = nullptr;
  bool watcher_present_ = false;
  bool item_listed_ = false;
  int remakes_left_ = 0;
  unsigned check_ = 0;
  std::atomic<bool> sni_host_{false};
  unsigned watch_ = 0;
  unsigned subscription_ = 0;
};

// An XEmbed tray on the default X display.
bool xembed_tray_present();

}  // namespace ostrel::app::shell::tray
