// The tray's counterpart in whole-program tests: what a desktop's tray sees of the
// client's item, read and clicked through gdbus.
#pragma once

#include "harness.hpp"
#include "ostrel/base/fs.hpp"

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::e2e {

// A StatusNotifier watcher on the private bus and display: with a host that draws a bar
// (gtk-sni-tray-standalone) or without one (status-notifier-watcher).
class TrayPeer {
 public:
  TrayPeer(const Display& display, const SessionBus& bus, bool with_host) : with_host_(with_host) {
    env_["PATH"] = std::getenv("PATH");
    env_["HOME"] = home_.path.string();
    env_["DISPLAY"] = display.name();
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    env_["NO_AT_BRIDGE"] = "1";
    start();
  }
  // A peer left paused would take its stop's whole bound to end.
  ~TrayPeer() { resume(); }
  TrayPeer(const TrayPeer&) = delete;
  TrayPeer& operator=(const TrayPeer&) = delete;

  // The first registered item as {bus name, object path}. The indicator registers its
  // bus name alone; its object is the library's path for the id "ostrel".
  std::optional<std::pair<std::string, std::string>> item() const {
    auto out =
        property("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", kWatcher);
    std::smatch m;
    if (!out || !std::regex_search(*out, m, std::regex("'([^'/]+)(/[^']*)?'"))) return std::nullopt;
    return std::pair{m[1].str(), m[2].matched ? m[2].str() : std::string("/org/ayatana/NotificationItem/ostrel")};
  }
  // The bar host now and then dies of an item that registers while it starts (it asks
  // an object that is not there yet); a desktop session restarts it, and so does this.
  std::optional<std::pair<std::string, std::string>> wait_for_item() {
    std::optional<std::pair<std::string, std::string>> found;
    eventually(
        [&] {
          if (peer_.wait(0ms)) start();
          return (found = item()).has_value();
        },
        60s);
    return found;
  }

  // A text or object-path property's value without its GVariant dress; of the item
  // at `path` on the first item's connection when one is given.
  std::optional<std::string> item_text(const std::string& name, const std::optional<std::string>& path = {}) const {
    auto it = item();
    if (!it) return std::nullopt;
    auto out = property(path.value_or(it->second), "org.kde.StatusNotifierItem", name, it->first);
    std::smatch m;
    if (!out || !std::regex_search(*out, m, std::regex("'([^']*)'"))) return std::nullopt;
    return m[1].str();
  }

  struct Entry {
    int id;
    std::string label;  // empty for a separator
    bool enabled;
  };
  std::vector<Entry> layout(const std::optional<std::string>& path = {}) const {
    std::vector<Entry> entries;
    auto it = item();
    auto menu = item_text("Menu", path);
    if (!it || !menu) return entries;
    auto out = run_tool({"gdbus", "call", "--session", "--dest", it->first, "--object-path", *menu, "--method",
                         "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"},
                        env_);
    if (!out) return entries;
    static const std::regex child(R"(<\((\d+), \{([^}]*)\})");
    static const std::regex label(R"('label': <'([^']*)'>)");
    for (auto at = std::sregex_iterator(out->begin(), out->end(), child); at != std::sregex_iterator(); ++at) {
      const std::string props = (*at)[2];
      std::smatch l;
      std::regex_search(props, l, label);
      entries.push_back(
          {std::stoi((*at)[1]), l.empty() ? "" : l[1].str(), props.find("'enabled': <false>") == std::string::npos});
    }
    return entries;
  }
  // Sends the click a host sends for the item with this label.
  bool click(const std::string& text, const std::optional<std::string>& path = {}) const {
    auto it = item();
    auto menu = item_text("Menu", path);
    if (!it || !menu) return false;
    for (const auto& e : layout(path)) {
      if (e.label != text) continue;
      return run_tool({"gdbus", "call", "--session", "--dest", it->first, "--object-path", *menu, "--method",
                       "com.canonical.dbusmenu.Event", "--", std::to_string(e.id), "clicked", "<0>", "0"},
                      env_)
          .has_value();
    }
    return false;
  }

  void stop() { peer_.stop(); }
  // The peer holds every call until it goes on, as a panel on a loaded machine that is
  // slow to answer; then it answers them all.
  void pause() {
    if (peer_.pid() > 0 && ::kill(peer_.pid(), SIGSTOP) == 0) paused_ = true;
  }
  void resume() {
    if (paused_ && peer_.pid() > 0) ::kill(peer_.pid(), SIGCONT);
    paused_ = false;
  }
  // The peer ended and started anew, as a panel that restarts.
  void restart() {
    resume();
    start();
  }

  // What the peer printed and who is on its bus, for a failure's message.
  std::string describe() const {
    std::string out = "peer log:\n" + fs::read_file(home_.path / "peer.log").value_or("(none)");
    auto names = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                          env_, 5s);
    out += "\nbus names: " + names.value_or("(no answer)");
    auto items =
        property("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", kWatcher);
    out += "\nitems: " + items.value_or("(no answer)");
    return out;
  }

 private:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  void start() {
    peer_ = with_host_ ? Child({"gtk-sni-tray-standalone", "--watcher"}, env_, home_.path / "peer.log")
                       : Child({"status-notifier-watcher"}, env_, home_.path / "peer.log");
    eventually(
        [&] {
          return property("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "ProtocolVersion", kWatcher)
              .has_value();
        },
        20s);
  }
  // None unless the call was answered: gdbus prints a value only then.
  std::optional<std::string> property(const std::string& path, const std::string& iface, const std::string& name,
                                      const std::string& dest) const {
    auto out = run_tool({"gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                         "org.freedesktop.DBus.Properties.Get", iface, name},
                        env_, 5s);
    if (out && out->empty()) return std::nullopt;
    return out;
  }

  bool with_host_;
  bool paused_ = false;
  TempDir home_;
  std::map<std::string, std::string> env_;
  Child peer_;
};

inline std::vector<std::string> labels_of(const std::vector<TrayPeer::Entry>& layout) {
  std::vector<std::string> out;
  for (const auto& e : layout) out.push_back(e.label);
  return out;
}

}  // namespace ostrel::e2e
