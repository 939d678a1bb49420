// Which events the page of each web view listens for, as its bridge registered them:
// the host hands an event only to the views that listen, so a window never sees
// another's traffic. Not thread-safe: the UI thread owns it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::host {

class ViewListeners {
 public:
  using Id = std::uint64_t;

  // A new listener of `event` in `view`; ids count from 1 and are never reused.
  Id add(std::string_view view, std::string_view event);
  // Unknown ids are ignored: an unlisten may cross a page load.
  void remove(std::string_view view, std::string_view event, Id id);
  // The view's page is gone, and its listeners with it.
  void forget(std::string_view view);
  bool listens(std::string_view view, std::string_view event) const;

 private:
  Id next_ = 1;
  std::map<std::pair<std::string, std::string>, std::set<Id>, std::less<>> listeners_;
};

}  // namespace ostrel::host
