/*
 * Opens, closes and clears a user's offline context: the replica database, its full-text index and
 * a session id. Opening and clearing are each split into a receive step, which records the
 * request's place among the others, and a finish step, which does the slow file work under a
 * folder lease. The receive steps must run in the order the requests should count; the finish
 * steps may then run later or on other tasks. An open compares its ticket before it touches the
 * folder and again when it installs, so a later open or close, or a clear of that user, wins over
 * it.
 */
#include "ostrel/offline/context.hpp"

#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/search/maintenance.hpp"
#include "ostrel/store/store.hpp"
#include "replica_rows.hpp"

#include <system_error>

namespace ostrel::offline {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::offline";

CommandError folder_busy() { return {"io", "用户数据目录正忙"}; }
CommandError overtaken() { return OfflineError{OfflineError::Kind::StaleSession}.to_command_error(); }

// A failure here is only logged: by now the user's context is installed, and the open still
// returns its session.
void claim_recordings(store::Store& global, std::string_view user_id) {
  auto claimed = global.claim_unowned_recordings(user_id);
  if (!claimed) {
    log::warn(kTarget, "认领无归属录音失败:{}", claimed.error().message());
  } else if (*claimed > 0) {
    log::info(kTarget, "账号认领了 {} 条无归属的录音", *claimed);
  }
}

}  // namespace

CommandResult<OpenRequest> receive_open(OfflineState& state, std::string_view user_id) {
  if (auto valid = validate_user_id(user_id); !valid) return std::unexpected(valid.error().to_command_error());
  // A ticket is drawn even when this user is already open, so an earlier open still under way for
  // another user is overtaken.
  OpenRequest request{std::string(user_id), state.begin_open(user_id), nullptr};
  // An already open user needs no folder work and takes no place in line. The turn stays null, and
  // finish_open returns before it would read it.
  if (!request.opening.already_open) request.turn = state.queue_for_folder(user_id);
  return request;
}

CommandResult<ClearRequest> receive_clear(OfflineState& state, std::string_view user_id) {
  if (auto valid = validate_user_id(user_id); !valid) return std::unexpected(valid.error().to_command_error());
  // Recorded before queueing: an unfinished open of this user received earlier now holds a lower
  // ticket than the clear and is refused, while a later open draws a higher one and waits behind
  // it in line.
  state.close_user(user_id);
  return ClearRequest{std::string(user_id), state.queue_for_folder(user_id)};
}

CommandResult<std::string> finish_open(OfflineState& state, store::Store& global, const UsersRoot& users_root,
                                       const OpenRequest& request) {
  const auto& opening = request.opening;
  if (opening.already_open) return opening.already_open->session;
  if (!users_root) return std::unexpected(CommandError::io(users_root.error()));

  // The lease is held until return, so a clear queued behind this open cannot delete the folder
  // while the files are being opened.
  auto lease = state.lock_folder(*request.turn, kFolderWait);
  if (!lease) return std::unexpected(folder_busy());
  // A clear of this user received after this open must not see its folder made anew.
  if (!state.still_current(opening.ticket, request.user_id)) return std::unexpected(overtaken());

  const auto dir = *users_root / request.user_id;
  auto store = store::Store::open(dir / "replica.db");
  if (!store) return std::unexpected(store.error().to_command_error());
  // The whole file is checked here, on the open's own task, before anything reads it.
  if (auto checked = (*store)->check_integrity(); !checked)
    log::warn(kTarget, "无法检查离线副本:{}", checked.error().message());
  // The index belongs to the replica it was filled from: one set aside takes its
  // index with it, and the new one is filled from what the new replica holds.
  if (const auto& aside = (*store)->set_aside()) {
    store::post_set_aside_notice(global, *aside);
    std::error_code ec;
    // Must come before open_index, which would otherwise find the old index. A failed removal is
    // logged and the open goes on.
    std::filesystem::remove_all(dir / "index", ec);
    if (ec) log::warn(kTarget, "无法删除旧的全文索引:{}", IoError::from(ec).message);
  }
  // The reader borrows the store, so this runs before the store's pointer is moved into the
  // context below.
  std::shared_ptr<search::IndexSearcher> searcher = search::open_index(dir / "index", all_rows_of(**store));

  auto ctx =
      std::make_shared<const UserCtx>(UserCtx{request.user_id, uuid_v4(), dir, std::move(*store), std::move(searcher)});
  // Copied out first, because install takes the context over.
  std::string session = ctx->session;
  if (!state.install(opening.ticket, std::move(ctx))) return std::unexpected(overtaken());
  // Only once this user is the open one: an overtaken open gives nothing away.
  claim_recordings(global, request.user_id);
  return session;
}

CommandResult<std::string> offline_open_user(OfflineState& state, store::Store& global, const UsersRoot& users_root,
                                             std::string_view user_id) {
  auto request = receive_open(state, user_id);
  if (!request) return std::unexpected(request.error());
  return finish_open(state, global, users_root, *request);
}

void offline_close_user(OfflineState& state) { state.close(); }

CommandResult<void> finish_clear(OfflineState& state, const UsersRoot& users_root, const ClearRequest& request) {
  if (!users_root) return std::unexpected(CommandError::io(users_root.error()));
  auto lease = state.lock_folder(*request.turn, kFolderWait);
  if (!lease) return std::unexpected(folder_busy());

  std::error_code ec;
  // A folder that does not exist is no error to remove_all, so clearing a user who was never
  // opened succeeds.
  std::filesystem::remove_all(*users_root / request.user_id, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  return {};
}

CommandResult<void> offline_clear_user(OfflineState& state, const UsersRoot& users_root, std::string_view user_id) {
  auto request = receive_clear(state, user_id);
  if (!request) return std::unexpected(request.error());
  return finish_clear(state, users_root, *request);
}

}  // namespace ostrel::offline
