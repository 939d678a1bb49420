// Holds a global key grab on the X display, as another program would: Ctrl+Alt+P by
// default. Prints "grabbed" once the server accepted it, then waits to be killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <unistd.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const KeyCode p = XKeysymToKeycode(display, XK_p);
  XGrabKey(display, p, ControlMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  std::puts("grabbed");
  std::fflush(stdout);
  for (;;) pause();
}
