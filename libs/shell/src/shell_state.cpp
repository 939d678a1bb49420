/*
 * Guards the label set with one mutex; readers get a copy, never a reference.
 */
#include "ostrel/shell/shell_state.hpp"

namespace ostrel::shell {

Labels ShellState::labels() const {
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

void ShellState::set_labels(Labels labels) {
  std::lock_guard lock(labels_mutex_);
  labels_ = std::move(labels);
}

}  // namespace ostrel::shell
