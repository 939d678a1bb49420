// Bodies of the settings commands, for the command table to register. The web
// application reads and writes any key that follows the key rule.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/store/store.hpp"

#include <cstddef>
#include <string_view>

namespace ostrel::store {

// 1 to 64 bytes, each one of "a"-"z", "0"-"9", "-", "." and "_".
bool valid_settings_key(std::string_view key);

// The largest value the web application may store, as compact JSON text: far above
// any of its own, while a value of megabytes would hold the UI thread for seconds at
// every write and read.
inline constexpr std::size_t kMaxSettingValueBytes = 1024 * 1024;

// The stored value, or null when the key has no row.
CommandResult<json::Value> settings_get(Store& store, std::string_view key);
// Stores the value and answers null; a value over kMaxSettingValueBytes is refused
// with "settings.too_large" and nothing is stored.
CommandResult<json::Value> settings_set(Store& store, std::string_view key, const json::Value& value);

}  // namespace ostrel::store
