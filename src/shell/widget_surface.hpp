// How the widget keeps its promises to the user (it never takes the keyboard focus,
// stays on every workspace and above other windows) on each desktop, and how the
// desktop tells it from the main window. Under X11 the window manager honours the
// window's hints. A Wayland compositor that offers layer surfaces (wlroots compositors
// such as sway, KDE) gives all three to a layer surface that takes no keyboard input;
// elsewhere under Wayland the widget is an ordinary window that the compositor places
// and stacks as it likes.
#pragma once

#include "ostrel/host/app.hpp"

#include <string>

namespace ostrel::app::shell::widget_surface {

// UI thread: whether the widget becomes a layer surface here.
bool layer_surface();

// UI thread, once, before the widget window is first shown: a layer surface where the
// compositor offers them, and names a compositor's rule can match the widget by (its
// window role, its layer's namespace).
void prepare(host::App& app, host::Window& widget);

// UI thread: a layer surface takes its size from what the window asks for, not from
// the size it is given: it asks for `width` x `height` logical pixels.
void fit(host::Window& widget, int width, int height);

// UI thread: the title the desktop lists the widget under, where it lists it. Under X11
// the widget keeps the application's title, since it stays off task bars there.
void set_title(host::Window& widget, const std::string& title);

}  // namespace ostrel::app::shell::widget_surface
