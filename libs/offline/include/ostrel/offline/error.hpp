// Why a command on per-user offline data was refused before it touched anything.
#pragma once

#include "ostrel/base/command_error.hpp"

#include <expected>
#include <string>

namespace ostrel::offline {

struct OfflineError {
  enum class Kind {
    NoUser,        // no user's offline context is open
    StaleSession,  // the caller's session is not the open one (or its open was overtaken)
    StaleOwner,    // the caller acts for another user than the open one
    BadUserId,     // the id cannot name a folder
  };
  Kind kind;

  // "offline.no_user", "offline.stale_session" (both stale kinds), "offline.bad_user_id".
  std::string code() const;
  std::string message() const;
  CommandError to_command_error() const { return {code(), message()}; }
};

template <class T>
using OfflineResult = std::expected<T, OfflineError>;

}  // namespace ostrel::offline
