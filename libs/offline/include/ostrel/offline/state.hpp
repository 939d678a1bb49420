// The per-user offline context of the process: which user's offline data is open, the
// session drawn when it was opened, and that user's database and full-text index.
//
// A context never changes once built and is shared by reference count: every command
// takes it once through a guard and keeps it until its work ends, so switching or
// closing the user never moves running work onto another user's files.
#pragma once

#include "ostrel/offline/error.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::store {
class Store;
}
namespace ostrel::search {
class IndexSearcher;
}

namespace ostrel::offline {

struct UserCtx {
  std::string user_id;  // validated: a valid folder name
  std::string session;  // UUID v4, new at every open that builds a context
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;              // on dir / "replica.db"
  std::shared_ptr<search::IndexSearcher> searcher;  // on dir / "index"; null when it could not be opened
};

using UserCtxRef = std::shared_ptr<const UserCtx>;

// Success, or BadUserId unless `user_id` is 1 to 128 ASCII letters, digits, "-", "_".
OfflineResult<void> validate_user_id(std::string_view user_id);

class OfflineState {
 public:
  // The open context, or NoUser.
  OfflineResult<UserCtxRef> current() const;
  // As current, and the context's session must equal `session` (else StaleSession).
  OfflineResult<UserCtxRef> current_session(std::string_view session) const;
  // As current, and when an owner is given it must be the context's user (else StaleOwner).
  OfflineResult<UserCtxRef> for_owner(const std::optional<std::string>& owner) const;

  // The lifecycle steps of the context commands. Each change (open, close, clear) takes
  // a ticket when it begins; an open installs its context only when no later open or
  // close, and no later clear of the same user, began meanwhile.
  struct Opening {
    std::uint64_t ticket;
    UserCtxRef already_open;  // the user's context when that user is open already
  };
  Opening begin_open(std::string_view user_id);
  // False, installing nothing, when the open was overtaken.
  bool still_current(std::uint64_t ticket, std::string_view user_id) const;
  bool install(std::uint64_t ticket, UserCtxRef ctx);
  void close();
  // Empties the state when `user_id` is the open user; invalidates its running opens.
  void close_user(std::string_view user_id);

  // Exclusive use of one user's folder, so that opening and deleting the same user's
  // files never overlap. Empty when the folder stayed busy for `timeout`.
  class FolderLease {
   public:
    FolderLease(FolderLease&& other) noexcept;
    FolderLease& operator=(FolderLease&&) = delete;
    ~FolderLease();

   private:
    friend class OfflineState;
    FolderLease(const OfflineState* owner, std::string user_id) : owner_(owner), user_id_(std::move(user_id)) {}
    const OfflineState* owner_;
    std::string user_id_;
  };
  std::optional<FolderLease> lock_folder(std::string_view user_id, std::chrono::milliseconds timeout) const;

  // A place in the line of one user's folder work, taken when the call arrives, so that
  // opens and clears of that user reach its folder in the order they were called.
  // Dropping it leaves the line.
  class Turn {
   public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class OfflineState;
    Turn(const OfflineState* owner, std::string user_id, std::uint64_t place)
        : owner_(owner), user_id_(std::move(user_id)), place_(place) {}
    const OfflineState* owner_;
    std::string user_id_;
    std::uint64_t place_;
  };
  std::shared_ptr<const Turn> queue_for_folder(std::string_view user_id);
  // As lock_folder, once every turn of the user queued before this one has left the line.
  std::optional<FolderLease> lock_folder(const Turn& turn, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  UserCtxRef ctx_;
  std::uint64_t tickets_ = 0;
  std::uint64_t last_open_or_close_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> last_clear_;

  mutable std::mutex folders_mutex_;
  mutable std::condition_variable folders_changed_;
  mutable std::set<std::string, std::less<>> busy_folders_;
  std::uint64_t places_ = 0;
  mutable std::map<std::string, std::set<std::uint64_t>, std::less<>> line_;  // queued places by user
};

// The open user's id, or none; what new recordings are owned by and filtered with.
std::optional<std::string> current_user_id(const OfflineState& state);

}  // namespace ostrel::offline
