// Members that take a default only when absent: a null is refused like any other value
// of the wrong type, since null is not a way to ask for the default.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstddef>
#include <string_view>

namespace ostrel::shell::detail {

// `record` is the object or array `fields` reads; `index` is the member's place in
// the array form.
template <class T>
std::expected<T, json::Error> defaulted(const json::Value& record, const json::Fields& fields, std::string_view key,
                                        std::size_t index, T fallback) {
  bool present = record.is_object() ? record.contains(key) : index < record.size();
  if (!present) return fallback;
  return fields.req<T>(key);
}

}  // namespace ostrel::shell::detail
