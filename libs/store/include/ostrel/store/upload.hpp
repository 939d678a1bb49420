// Upload tasks of the global database and their JSON form.
#pragma once

#include "ostrel/base/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::store {

enum class UploadState { Pending, Uploading, Processing, Done, Failed, Cancelled };

std::string_view state_text(UploadState state);
// A stored text outside the known ones reads as Pending.
UploadState parse_state(std::string_view text);

struct UploadTask {
  std::string recording_id;
  UploadState state = UploadState::Pending;
  double progress = 0;
  std::optional<std::string> remote_file_id;
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  std::int64_t updated_at = 0;  // Unix ms

  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
};

struct UploadUpdate {
  UploadState state = UploadState::Pending;
  double progress = 0;
  std::optional<std::string> remote_file_id;  // none keeps the stored id
  std::optional<std::string> last_error;      // none clears the stored error
  bool count_attempt = false;
  std::int64_t now = 0;  // Unix ms
};

}  // namespace ostrel::store

namespace ostrel::json {
// Command arguments name a state by its text; any other text is refused.
template <>
struct Decode<store::UploadState> {
  static std::expected<store::UploadState, Error> read(const Value& v);
};
}  // namespace ostrel::json
