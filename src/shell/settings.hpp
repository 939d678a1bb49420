// The shell's settings in the global store: read as the stored value or none (no store,
// no row, or a failed read: every caller falls back to the key's default), written as
// JSON values, and written coalesced where a window reports every pixel of a move.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <string>
#include <string_view>

namespace ostrel::app::shell {

ostrel::shell::StoredValue read_stored(host::App& app, std::string_view key);
CommandResult<void> write_setting(host::App& app, std::string_view key, const json::Value& value);

// UI thread only. Keeps the latest value of one key and writes it once the window has
// been still for a moment; a failed write is dropped.
class CoalescedSetting {
 public:
  explicit CoalescedSetting(std::string key) : key_(std::move(key)) {}
  void schedule(host::App& app, json::Value value);

 private:
  std::string key_;
  json::Value latest_;
  bool pending_ = false;
};

}  // namespace ostrel::app::shell
