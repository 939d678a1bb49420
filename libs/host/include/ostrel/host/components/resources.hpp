// What the web application holds by number: images and HTTP requests, each behind an
// id that counts from 1 and is never reused in a process (a stale id finds nothing
// rather than another resource). Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ostrel::host {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the web application closes it (or its owner drops it).
  virtual void close() {}
};

class ResourceTable {
 public:
  // Below 2^53, so every id is exact as a JavaScript number.
  using Id = std::uint64_t;

  Id add(std::shared_ptr<Resource> resource);
  // Null when no resource has this id or it is of another kind.
  template <class T>
  std::shared_ptr<T> get(Id id) const {
    return std::dynamic_pointer_cast<T>(find(id));
  }
  // Removes and closes it; false when no resource has this id.
  bool close(Id id);
  // Removes it without closing it (its owner is done with it).
  void forget(Id id);
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(Id id) const;

  mutable std::mutex lock_;
  Id next_ = 1;
  std::map<Id, std::shared_ptr<Resource>> resources_;
};

}  // namespace ostrel::host
