/*
 * Holds the one open user context and decides who may work in a user's folder. Under one mutex a
 * single counter numbers opens, closes and clears as they arrive, and comparing these tickets
 * tells whether an open may still install. Under a second mutex each folder is leased to one
 * holder at a time, with a line for those who hold a Turn. Commands copy the context pointer under
 * the lock and work without it, so a replaced context lives until its last user lets go.
 */
#include "ostrel/offline/state.hpp"

#include "ostrel/base/fs.hpp"

namespace ostrel::offline {

OfflineResult<void> validate_user_id(std::string_view user_id) {
  // The id becomes the name of a folder that a clear deletes whole, so one like ../A has to be
  // refused before a path is built from it.
  if (!fs::valid_file_id(user_id)) return std::unexpected(OfflineError{OfflineError::Kind::BadUserId});
  return {};
}

OfflineResult<UserCtxRef> OfflineState::current() const {
  UserCtxRef ctx;
  {
    std::lock_guard lock(mutex_);
    ctx = ctx_;
  }
  if (!ctx) return std::unexpected(OfflineError{OfflineError::Kind::NoUser});
  return ctx;
}

OfflineResult<UserCtxRef> OfflineState::current_session(std::string_view session) const {
  auto ctx = current();
  // With no user open, the NoUser error from current() passes through instead.
  if (ctx && (*ctx)->session != session) return std::unexpected(OfflineError{OfflineError::Kind::StaleSession});
  return ctx;
}

OfflineResult<UserCtxRef> OfflineState::for_owner(const std::optional<std::string>& owner) const {
  auto ctx = current();
  // Without an owner, whoever is open is accepted.
  if (ctx && owner && (*ctx)->user_id != *owner) return std::unexpected(OfflineError{OfflineError::Kind::StaleOwner});
  return ctx;
}

OfflineState::Opening OfflineState::begin_open(std::string_view user_id) {
  std::lock_guard lock(mutex_);
  last_open_or_close_ = ++tickets_;
  Opening opening{last_open_or_close_, nullptr};
  if (ctx_ && ctx_->user_id == user_id) opening.already_open = ctx_;
  return opening;
}

bool OfflineState::still_current(std::uint64_t ticket, std::string_view user_id) const {
  std::lock_guard lock(mutex_);
  if (last_open_or_close_ != ticket) return false;
  auto cleared = last_clear_.find(user_id);
  // Only a later clear of the same user counts. For an open with ticket 3, a clear numbered 4
  // stops it and one numbered 2 does not.
  return cleared == last_clear_.end() || cleared->second < ticket;
}

bool OfflineState::install(std::uint64_t ticket, UserCtxRef ctx) {
  UserCtxRef replaced;  // released after the lock: the last reference closes a database
  std::lock_guard lock(mutex_);
  if (last_open_or_close_ != ticket) return false;
  // Tested again under the same lock as the exchange, since a close or clear may have come after
  // still_current was asked.
  if (auto cleared = last_clear_.find(ctx->user_id); cleared != last_clear_.end() && cleared->second > ticket) {
    return false;
  }
  replaced = std::exchange(ctx_, std::move(ctx));
  return true;
}

void OfflineState::close() {
  UserCtxRef replaced;
  std::lock_guard lock(mutex_);
  last_open_or_close_ = ++tickets_;
  replaced = std::exchange(ctx_, nullptr);
}

void OfflineState::close_user(std::string_view user_id) {
  UserCtxRef replaced;
  std::lock_guard lock(mutex_);
  // Recorded even when the user is not open, because an open of that user may be under way.
  // last_open_or_close_ is left alone, so another user's open goes on.
  last_clear_.insert_or_assign(std::string(user_id), ++tickets_);
  if (ctx_ && ctx_->user_id == user_id) replaced = std::exchange(ctx_, nullptr);
}

std::optional<OfflineState::FolderLease> OfflineState::lock_folder(std::string_view user_id,
                                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(folders_mutex_);
  // Looks only at whether the folder is leased, not at the line. A timeout of zero tries once.
  bool free = folders_changed_.wait_for(lock, timeout, [&] { return !busy_folders_.contains(user_id); });
  if (!free) return std::nullopt;
  busy_folders_.emplace(user_id);
  return FolderLease(this, std::string(user_id));
}

std::shared_ptr<const OfflineState::Turn> OfflineState::queue_for_folder(std::string_view user_id) {
  std::lock_guard lock(folders_mutex_);
  // The place is taken on arrival, not when the waiting starts, so the order does not depend on
  // which task runs first.
  const std::uint64_t place = ++places_;
  line_[std::string(user_id)].insert(place);
  return std::shared_ptr<const Turn>(new Turn(this, std::string(user_id), place));
}

std::optional<OfflineState::FolderLease> OfflineState::lock_folder(const Turn& turn,
                                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(folders_mutex_);
  auto first_in_line = [&] {
    auto places = line_.find(turn.user_id_);
    return places != line_.end() && *places->second.begin() == turn.place_;
  };
  bool free = folders_changed_.wait_for(lock, timeout,
                                        [&] { return !busy_folders_.contains(turn.user_id_) && first_in_line(); });
  if (!free) return std::nullopt;
  // The turn keeps its place while the lease is held. Place 2 therefore needs both the lease
  // released and the Turn of place 1 destroyed.
  busy_folders_.emplace(turn.user_id_);
  return FolderLease(this, turn.user_id_);
}

OfflineState::Turn::~Turn() {
  {
    std::lock_guard lock(owner_->folders_mutex_);
    auto places = owner_->line_.find(user_id_);
    // A turn given up after a timeout leaves the line here too; otherwise those behind it would
    // never come first.
    places->second.erase(place_);
    if (places->second.empty()) owner_->line_.erase(places);
  }
  // Waiters for all folders share this condition, so waking just one might wake the wrong one.
  owner_->folders_changed_.notify_all();
}

OfflineState::FolderLease::FolderLease(FolderLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), user_id_(std::move(other.user_id_)) {}

OfflineState::FolderLease::~FolderLease() {
  // A moved-from lease has no owner and must not free the folder its successor still holds.
  if (!owner_) return;
  {
    std::lock_guard lock(owner_->folders_mutex_);
    owner_->busy_folders_.erase(user_id_);
  }
  owner_->folders_changed_.notify_all();
}

std::optional<std::string> current_user_id(const OfflineState& state) {
  auto ctx = state.current();
  if (!ctx) return std::nullopt;
  return (*ctx)->user_id;
}

}  // namespace ostrel::offline
