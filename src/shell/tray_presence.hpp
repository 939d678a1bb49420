// Whether anyone shows tray icons: a StatusNotifier host registered with the watcher on
// the session bus, or an XEmbed tray owning the _NET_SYSTEM_TRAY_S0 selection. A window
// is hidden into the tray only while one is there.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel::app::shell::tray {

// Follows the watcher on the session bus: its appearance, its signals and its
// disappearance, whether a host shows items, and whether ours is among them. UI thread
// only; lives for the process.
class HostPresence {
 public:
  // `on_item_missing` runs on the UI thread when a watcher is there and has answered,
  // for a while, without our item: a watcher that appeared after the indicator was made
  // (a panel that starts after the client at login, or restarts), or one that refused
  // the indicator's registration while it was still starting. It should make the item
  // anew.
  explicit HostPresence(std::function<void()> on_item_missing);
  HostPresence(const HostPresence&) = delete;
  HostPresence& operator=(const HostPresence&) = delete;

  // A StatusNotifier host as last reported, or an XEmbed tray now. False until the
  // watcher has answered.
  bool present() const;

  // Runs `then` on the UI thread once the watcher reports a host, or kHostWaitMs after
  // this presence was made, whichever comes first; at once when that has happened. An
  // answer without a host does not end the wait: at login the panel's watcher and its
  // host come up one after the other, and either may come after the client.
  void await_host(std::function<void()> then);

  static constexpr unsigned kHostWaitMs = 8000;

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self);
  static void on_properties(GObject*, GAsyncResult*, gpointer self);
  static gboolean on_check(gpointer self);
  static gboolean on_host_wait_over(gpointer self);
  void end_host_wait();
  void ask_watcher(GDBusConnection* bus);
  void store_host(GVariant* value);
  void read_properties(GVariant* reply);
  void schedule_check();

  std::function<void()> on_item_missing_;
  std::vector<std::function<void()>> awaiting_host_;
  bool host_wait_over_ = false;
  unsigned host_wait_ = 0;
  GDBusConnection* bus_ = nullptr;
  bool watcher_present_ = false;
  std::optional<bool> item_listed_;  // none until the watcher answered
  int checks_left_ = 0;
  unsigned check_ = 0;
  std::atomic<bool> sni_host_{false};
  unsigned watch_ = 0;
  unsigned subscription_ = 0;
};

// An XEmbed tray on the default X display.
bool xembed_tray_present();

}  // namespace ostrel::app::shell::tray
