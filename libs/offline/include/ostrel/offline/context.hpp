// Opening, closing and clearing a user's offline data. Opening builds the user's
// context (database, full-text index, a new session) entirely before it is swapped in,
// so the previous context keeps serving until then and a failure changes nothing.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/offline/state.hpp"

#include <chrono>
#include <filesystem>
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

// The session of the user's context: the open one when that user is open already,
// otherwise a new context's. Owner-less recordings of `global` pass to a user whose
// context this call installs. "offline.stale_session" when a later open, close or
// clear of this user began before this open could install its context.
CommandResult<std::string> offline_open_user(OfflineState& state, store::Store& global, const UsersRoot& users_root,
                                             std::string_view user_id);

void offline_close_user(OfflineState& state);

// Closes the user's context when it is the open one, then deletes the user's folder.
CommandResult<void> offline_clear_user(OfflineState& state, const UsersRoot& users_root, std::string_view user_id);

}  // namespace ostrel::offline
