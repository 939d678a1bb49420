/*
 * Keeps shared resources under numeric ids, with the map touched only under the lock. find hands
 * out a shared pointer, so a resource in use outlives its removal. close also shuts the resource
 * down, while forget merely drops the table's reference.
 */
#include "ostrel/host/components/resources.hpp"

namespace ostrel::host {

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  Id id = next_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(Id id) const {
  std::lock_guard guard(lock_);
  auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Id id) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard guard(lock_);
    auto it = resources_.find(id);
    if (it == resources_.end()) return false;
    // Taken out and erased under one lock, so when two threads close the same id only one reaches
    // the resource.
    resource = std::move(it->second);
    resources_.erase(it);
  }
  resource->close();  // outside the lock: closing may wait for the resource's own thread
  return true;
}

void ResourceTable::forget(Id id) {
  std::lock_guard guard(lock_);
  resources_.erase(id);
}

std::size_t ResourceTable::size() const {
  std::lock_guard guard(lock_);
  return resources_.size();
}

}  // namespace ostrel::host
