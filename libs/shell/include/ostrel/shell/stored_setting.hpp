// Settings as the shell reads them: the stored JSON value, or none when the key has no
// row or the store could not be read. The shell treats an unreadable value like a
// missing one and falls back to the key's default; it never reports either.
#pragma once

#include "ostrel/base/json.hpp"

#include <optional>

namespace ostrel::shell {

using StoredValue = std::optional<json::Value>;

template <class T>
std::optional<T> read_setting(const StoredValue& stored) {
  if (!stored) return std::nullopt;
  auto value = json::read<T>(*stored);
  if (!value) return std::nullopt;
  return std::move(*value);
}

template <class T>
T read_setting_or(const StoredValue& stored, T fallback) {
  auto value = read_setting<T>(stored);
  return value ? std::move(*value) : std::move(fallback);
}

}  // namespace ostrel::shell
