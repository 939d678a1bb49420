// Global shortcuts on X11: passive grabs of a key with its modifiers on the root
// window, in every combination with CapsLock and NumLock, so either lock being on
// changes nothing. A grab another program holds fails at once (BadAccess).
#pragma once

#include "ostrel/shell/accelerator.hpp"

#include <expected>
#include <functional>
#include <string>

namespace ostrel::app::shell {

// UI thread only.
class KeyGrabber {
 public:
  static KeyGrabber& instance();

  // `on_press` runs on the UI thread once per physical press: a key held down (its
  // autorepeat) counts again only after that key itself was released.
  std::expected<void, std::string> grab(const ostrel::shell::Accelerator& accelerator, std::function<void()> on_press);
  void release_all();

  struct Impl;

 private:
  KeyGrabber();
  Impl* impl_;
};

}  // namespace ostrel::app::shell
