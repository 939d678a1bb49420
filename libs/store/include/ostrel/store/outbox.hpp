// Changes made offline, queued per user until the web application has sent them.
#pragma once

#include "ostrel/base/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::store {

enum class OutboxState { Pending, Failed };

struct OutboxItem {
  std::int64_t seq = 0;  // decides the send order; never given twice
  std::string kind;
  std::string target_id;
  std::string op;
  json::Value payload;
  OutboxState state = OutboxState::Pending;
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;       // Unix s
  std::int64_t next_attempt_at = 0;  // Unix s

  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
};

}  // namespace ostrel::store
