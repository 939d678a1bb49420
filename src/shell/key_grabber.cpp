/*
 * Registers key combinations with the X server and turns the resulting root window events into
 * callbacks. The first grab() fills in the display state and installs a single GDK event filter;
 * later calls only add to the list the filter searches. release_all() gives the combinations back
 * but leaves display and filter in place, so grab() can be called again afterwards.
 */
#include "shell/key_grabber.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <array>
#include <set>
#include <vector>

namespace ostrel::app::shell {
namespace {

using ostrel::shell::Modifier;

// The modifiers are stored without the lock bits, because the filter strips those from an event
// before comparing.
struct Grab {
  KeyCode code;
  unsigned modifiers;
  std::function<void()> on_press;
};

// Assumes the usual X layout with Alt on Mod1 and Super on Mod4. Control with Alt, for instance,
// gives 4 | 8 = 12.
unsigned x_modifiers(const ostrel::shell::Modifiers& m) {
  unsigned out = 0;
  if (m.has(Modifier::Shift)) out |= ShiftMask;
  if (m.has(Modifier::Control)) out |= ControlMask;
  if (m.has(Modifier::Alt)) out |= Mod1Mask;
  if (m.has(Modifier::Super)) out |= Mod4Mask;
  return out;
}

// The modifier bit NumLock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  // The map has eight rows of max_keypermod keycodes, and the row number is the modifier's bit:
  // NumLock in row 4 gives 1 << 4, which is Mod2Mask. A num_lock of 0 skips the search, since
  // unused slots are 0 too and would match.
  for (int m = 0; m < 8 && num_lock; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

}  // namespace

// The display stays null until the first successful look at it in grab(), which is how
// release_all() knows there is nothing to undo.
struct KeyGrabber::Impl {
  Display* display = nullptr;
  GdkDisplay* gdk = nullptr;
  Window root = 0;
  unsigned num_lock = Mod2Mask;
  std::vector<Grab> grabs;
  std::set<KeyCode> held;  // pressed and not yet released

  // The server matches a grab's modifiers exactly, so a grab of Control alone would miss Control
  // with CapsLock on. Grabbing and ungrabbing must both go through these four.
  std::array<unsigned, 4> lock_variants() const { return {0u, LockMask, num_lock, LockMask | num_lock}; }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type == KeyRelease) {
      // Done for whatever key and window the event names, because the modifiers may be let go
      // before the key and the key must still become free for its next press.
      self->held.erase(static_cast<KeyCode>(event->xkey.keycode));
      return GDK_FILTER_CONTINUE;
    }
    if (event->type != KeyPress || event->xkey.window != self->root) return GDK_FILTER_CONTINUE;
    const auto code = static_cast<KeyCode>(event->xkey.keycode);
    // Autorepeat: the key is still down, whatever its modifiers do meanwhile.
    if (!self->held.insert(code).second) return GDK_FILTER_CONTINUE;
    // With NumLock on Mod2, Control+Shift arrives as 4 | 1 | 16 = 21 and is compared as 5.
    const unsigned state = event->xkey.state & ~(LockMask | self->num_lock);
    for (const auto& g : self->grabs)
      if (g.code == code && g.modifiers == state) {
        // Runs while the list is being walked, so a callback must not call grab() or release_all()
        // directly. The first match is enough, as grab() refuses duplicates.
        g.on_press();
        break;
      }
    return GDK_FILTER_CONTINUE;
  }
};

KeyGrabber& KeyGrabber::instance() {
  // Never deleted, so the pointer handed to the event filter stays valid until the process ends.
  static auto* grabber = new KeyGrabber;
  return *grabber;
}

KeyGrabber::KeyGrabber() : impl_(new Impl) {}

std::expected<void, std::string> KeyGrabber::grab(const ostrel::shell::Accelerator& accelerator,
                                                  std::function<void()> on_press) {
  if (!impl_->display) {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return std::unexpected(std::string("global shortcuts need an X11 display"));
    impl_->gdk = gdk;
    impl_->display = GDK_DISPLAY_XDISPLAY(gdk);
    impl_->root = DefaultRootWindow(impl_->display);
    impl_->num_lock = num_lock_mask(impl_->display);
    // Held keys then repeat as presses alone, without a release between them.
    XkbSetDetectableAutoRepeat(impl_->display, True, nullptr);
    gdk_window_add_filter(gdk_get_default_root_window(), &Impl::filter, impl_);
  }
  const KeyCode code = XKeysymToKeycode(impl_->display, accelerator.key.keysym);
  if (code == 0) return std::unexpected(fmt::format("no key on this keyboard makes {}", accelerator.key.keysym_name));
  const unsigned modifiers = x_modifiers(accelerator.modifiers);
  for (const auto& g : impl_->grabs)
    if (g.code == code && g.modifiers == modifiers)
      return std::unexpected(std::string("this shortcut is registered already"));
  // Grab errors arrive asynchronously as X errors. The trap keeps them from ending the process,
  // and popping it waits for the server's answer.
  gdk_x11_display_error_trap_push(impl_->gdk);
  for (unsigned lock : impl_->lock_variants())
    XGrabKey(impl_->display, code, modifiers | lock, impl_->root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(impl_->gdk);
  if (error != 0) {
    // Some of the variants may have been granted before the error, so all four are withdrawn: a
    // combination is held whole or not at all. Errors from ungrabbing the rest are ignored.
    gdk_x11_display_error_trap_push(impl_->gdk);
    for (unsigned lock : impl_->lock_variants()) XUngrabKey(impl_->display, code, modifiers | lock, impl_->root);
    gdk_x11_display_error_trap_pop_ignored(impl_->gdk);
    if (error == BadAccess)
      return std::unexpected(std::string("another program holds this key combination (BadAccess)"));
    return std::unexpected(fmt::format("the X server refused the key grab (error {})", error));
  }
  impl_->grabs.push_back({code, modifiers, std::move(on_press)});
  return {};
}

void KeyGrabber::release_all() {
  if (!impl_->display) return;
  gdk_x11_display_error_trap_push(impl_->gdk);
  for (const auto& g : impl_->grabs)
    for (unsigned lock : impl_->lock_variants()) XUngrabKey(impl_->display, g.code, g.modifiers | lock, impl_->root);
  gdk_x11_display_error_trap_pop_ignored(impl_->gdk);
  impl_->grabs.clear();
}

}  // namespace ostrel::app::shell
