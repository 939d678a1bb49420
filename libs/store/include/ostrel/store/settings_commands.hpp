// Bodies of the settings commands, for the command table to register. The web
// application reads and writes any key that follows the key rule.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/store/store.hpp"

#include <string_view>

namespace ostrel::store {

// 1 to 64 bytes, each one of "a"-"z", "0"-"9", "-", "." and "_".
bool valid_settings_key(std::string_view key);

// The stored value, or null when the key has no row.
CommandResult<json::Value> settings_get(Store& store, std::string_view key);
// Stores the value and answers null.
CommandResult<json::Value> settings_set(Store& store, std::string_view key, const json::Value& value);

}  // namespace ostrel::store
