/*
 * Records which events each view listens to, as sets of ids under a (view, event) key. An entry
 * exists only while it holds an id, which is why remove() erases emptied sets and listens() need
 * only test for the key.
 */
#include "ostrel/host/view_listeners.hpp"

namespace ostrel::host {
namespace {

std::pair<std::string, std::string> key(std::string_view view, std::string_view event) {
  return {std::string(view), std::string(event)};
}

}  // namespace

ViewListeners::Id ViewListeners::add(std::string_view view, std::string_view event) {
  const Id id = next_++;
  listeners_[key(view, event)].insert(id);
  return id;
}

void ViewListeners::remove(std::string_view view, std::string_view event, Id id) {
  auto found = listeners_.find(key(view, event));
  if (found == listeners_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) listeners_.erase(found);
}

void ViewListeners::forget(std::string_view view) {
  // Keys sort by view first, and the empty event sorts before the others, so the view's entries
  // form one run from here.
  auto first = listeners_.lower_bound(key(view, ""));
  auto last = first;
  while (last != listeners_.end() && last->first.first == view) ++last;
  listeners_.erase(first, last);
}

bool ViewListeners::listens(std::string_view view, std::string_view event) const {
  return listeners_.contains(key(view, event));
}

}  // namespace ostrel::host
