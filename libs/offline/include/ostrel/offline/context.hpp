// Opening, closing and clearing a user's offline data. Opening builds the user's
// context (database, full-text index, a new session) entirely before it is swapped in,
// so the previous context keeps serving until then and a failure changes nothing.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/offline/state.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::store {
class Store;
}

namespace ostrel::offline {

// Where the users' folders live, or why it cannot be named (answered as "io").
using UsersRoot = IoResult<std::filesystem::path>;

// How long an open or a clear waits for another one of the same user to finish.
inline constexpr std::chrono::seconds kFolderWait{60};

// An open or a clear as it was received: the user id checked, its place in the order of
// the calls taken (an open's ticket; a clear closes the user at once) and its turn at
// the user's folder queued. Received on the thread that receives the calls, so that
// the order of the web application's calls is the order of the changes.
struct OpenRequest {
  std::string user_id;
  OfflineState::Opening opening;
  std::shared_ptr<const OfflineState::Turn> turn;  // none when the user is open already
};
struct ClearRequest {
  std::string user_id;
  std::shared_ptr<const OfflineState::Turn> turn;
};
CommandResult<OpenRequest> receive_open(OfflineState& state, std::string_view user_id);
CommandResult<ClearRequest> receive_clear(OfflineState& state, std::string_view user_id);

// The session of the user's context: the open one when that user was open already,
// otherwise a new context's. Owner-less recordings of `global` pass to a user whose
// context this call installs. "offline.stale_session" when a later open or close, or a
// later clear of this user, was received before this open could install its context.
CommandResult<std::string> finish_open(OfflineState& state, store::Store& global, const UsersRoot& users_root,
                                       const OpenRequest& request);
// Receives and opens at once.
CommandResult<std::string> offline_open_user(OfflineState& state, store::Store& global, const UsersRoot& users_root,
                                             std::string_view user_id);

void offline_close_user(OfflineState& state);

// Deletes the user's folder, whose context the receipt closed.
CommandResult<void> finish_clear(OfflineState& state, const UsersRoot& users_root, const ClearRequest& request);
// Receives and clears at once.
CommandResult<void> offline_clear_user(OfflineState& state, const UsersRoot& users_root, std::string_view user_id);

}  // namespace ostrel::offline
