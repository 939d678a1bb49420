// Global shortcuts through the desktop portal's GlobalShortcuts interface, the way a
// Wayland desktop that grants them offers them: the client asks for a session, names
// its shortcuts with the keys it would like, the user confirms in the portal's own
// dialog, and the portal tells the session which of them it bound and when one fires.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::app::shell::shortcut_portal {

struct Shortcut {
  std::string id;
  std::string description;        // shown in the portal's dialog
  std::string preferred_trigger;  // in the portal's words ("CTRL+SHIFT+r")
};

struct Bound {
  std::string id;
  std::string trigger;  // the portal's description of the keys it bound; may be empty
};

// UI thread. Whether the session bus serves the interface: asked once, with a bound;
// `done` runs on the UI thread once that is known (at once when it is).
void probe(std::function<void(bool offered)> done);
// UI thread: the answer of the probe, false until it came.
bool offered();

// UI thread: binds `shortcuts` in a new session. `done` gets the shortcuts the portal
// bound, or why it bound none, and answers whether to keep that session: a kept session
// replaces the one before, whose shortcuts the portal then drops; otherwise the new
// session is closed and the one before stays in force. `on_activated` runs on the UI
// thread with the id of a shortcut of the kept session each time it is pressed.
using BindDone = std::function<bool(std::expected<std::vector<Bound>, std::string>)>;
void bind(std::vector<Shortcut> shortcuts, std::function<void(const std::string& id)> on_activated, BindDone done);

}  // namespace ostrel::app::shell::shortcut_portal
