// What the pages may ask about a window beyond the window layer's own questions: its
// title, frame, stacking and theme, the pointer, and the primary monitor. Physical
// pixels throughout, as the window layer's. UI thread only.
#pragma once

#include "ostrel/host/app.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::host {

struct WindowProperties {
  std::string title;
  bool decorated = true;
  bool resizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  bool dark = false;          // the GTK theme in use is a dark one
  PixelSize outer_size;       // with the window manager's frame
  PixelPoint inner_position;  // the content area's top-left corner on the screen
};

WindowProperties window_properties(const Window& window);

// The pointer on the screen; none when there is no pointer.
std::optional<PixelPoint> cursor_position(const Window& window);

// The place in App::monitors() of the monitor the desktop calls primary; none when it
// names none.
std::optional<std::size_t> primary_monitor_index();

}  // namespace ostrel::host
