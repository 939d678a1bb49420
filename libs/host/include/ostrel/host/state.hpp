// The type-keyed registry of shared state: one object per type, registered once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace ostrel::host {

class StateRegistry {
 public:
  // False when a state of this type is registered already; the first one stays.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard guard(lock_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // Null when no state of this type is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard guard(lock_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// A readable name of a type, for messages about missing state.
std::string type_name(const std::type_info& type);

}  // namespace ostrel::host
