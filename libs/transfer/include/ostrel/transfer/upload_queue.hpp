// The upload queue as the web application drives it: one task per recording in the
// global store, seen per user (owner-less recordings and the user's own), with claims,
// requeues and session-bound updates refused once the offline session has changed.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::transfer {

struct UploadPatch {
  store::UploadState state = store::UploadState::Pending;
  double progress = 0;                          // clamped to 0 ... 1 when stored
  std::optional<std::string> remote_file_id{};  // none keeps the stored id
  std::optional<std::string> last_error{};      // none clears the stored error
  bool count_attempt = false;
};

// Times are Unix milliseconds, read by the caller.
CommandResult<void> upload_enqueue(store::Store& store, const offline::OfflineState& offline,
                                   std::string_view recording_id, std::int64_t now);
CommandResult<bool> upload_claim(store::Store& store, const offline::OfflineState& offline,
                                 std::string_view recording_id, std::string_view session, std::int64_t now);
CommandResult<void> upload_update(store::Store& store, const offline::OfflineState& offline,
                                  std::string_view recording_id, const UploadPatch& patch,
                                  const std::optional<std::string>& session, std::int64_t now);
// Back to pending only from uploading, processing or failed, and only while the task is
// still in the state and attempt count the caller saw.
CommandResult<bool> upload_requeue(store::Store& store, const offline::OfflineState& offline,
                                   std::string_view recording_id, std::string_view session,
                                   store::UploadState expected_state, std::uint32_t expected_attempts,
                                   std::int64_t now);
CommandResult<std::vector<store::UploadTask>> upload_list(store::Store& store, const offline::OfflineState& offline);

}  // namespace ostrel::transfer

namespace ostrel::json {
template <>
struct Decode<transfer::UploadPatch> {
  static std::expected<transfer::UploadPatch, Error> read(const Value& v);
};
}  // namespace ostrel::json
