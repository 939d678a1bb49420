// The one shared record of the desktop shell: the labels in use, whether the tray icon
// exists, and whether the application is on its way out.
#pragma once

#include "ostrel/shell/labels.hpp"

#include <atomic>
#include <mutex>

namespace ostrel::shell {

class ShellState {
 public:
  // A full copy, taken under the lock: no menu, dialog or notification ever runs while
  // the texts are locked.
  Labels labels() const;
  // Replaces all 23 texts at once.
  void set_labels(Labels labels);

  // Set once the tray icon exists; never reset.
  bool tray_ready() const { return tray_ready_.load(); }
  void mark_tray_ready() { tray_ready_.store(true); }

  // Set just before the quit flow ends the process; a close request is then let through.
  bool quitting() const { return quitting_.load(); }
  void mark_quitting() { quitting_.store(true); }

 private:
  mutable std::mutex labels_mutex_;
  Labels labels_;
  std::atomic<bool> tray_ready_{false};
  std::atomic<bool> quitting_{false};
};

}  // namespace ostrel::shell
