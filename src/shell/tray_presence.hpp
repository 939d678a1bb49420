// Whether anyone shows tray icons: a StatusNotifier host registered with the watcher on
// the session bus, or an XEmbed tray owning the _NET_SYSTEM_TRAY_S0 selection. A window
// is hidden into the tray only while one is there.
#pragma once

#include <gio/gio.h>

#include <atomic>

namespace ostrel::app::shell::tray {

// Follows the watcher on the session bus: its appearance, its host signals and its
// disappearance. UI thread only; lives for the process.
class HostPresence {
 public:
  HostPresence();
  HostPresence(const HostPresence&) = delete;
  HostPresence& operator=(const HostPresence&) = delete;

  // A StatusNotifier host as last reported, or an XEmbed tray now.
  bool present() const;

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self);
  static void on_property(GObject*, GAsyncResult*, gpointer self);
  void ask_watcher(GDBusConnection* bus);
  void store_answer(GVariant* reply);  // takes the reply

  std::atomic<bool> sni_host_{false};
  unsigned watch_ = 0;
  unsigned subscription_ = 0;
};

// An XEmbed tray on the default X display.
bool xembed_tray_present();

}  // namespace ostrel::app::shell::tray
