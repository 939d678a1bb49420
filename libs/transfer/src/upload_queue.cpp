/*
 * Each upload command settles which user it acts for, then asks the store to read or change
 * uploads and passes the store's failure back as a command error. The user comes from the open
 * session's context where a session is given, and from the current user otherwise. Commands whose
 * store call takes no user first check that the recording is visible to theirs. The functions keep
 * no state between calls, and the decoder at the end builds the patch that upload_update applies.
 */
#include "ostrel/transfer/upload_queue.hpp"

#include <algorithm>

namespace ostrel::transfer {
namespace {

using store::UploadState;

// Who a session-bound call acts for: the open context's user, if the session is its.
CommandResult<std::string> session_user(const offline::OfflineState& offline, std::string_view session) {
  auto ctx = offline.current_session(session);
  if (!ctx) return std::unexpected(ctx.error().to_command_error());
  return (*ctx)->user_id;
}

}  // namespace

CommandResult<void> upload_enqueue(store::Store& store, const offline::OfflineState& offline,
                                   std::string_view recording_id, std::int64_t now) {
  // enqueue_upload is given no user, so this check must come first: without it a recording the
  // current user cannot see would be queued.
  if (auto r = store.ensure_recording_visible(recording_id, offline::current_user_id(offline)); !r)
    return std::unexpected(r.error().to_command_error());
  return store::command_result(store.enqueue_upload(recording_id, now));
}

CommandResult<bool> upload_claim(store::Store& store, const offline::OfflineState& offline,
                                 std::string_view recording_id, std::string_view session, std::int64_t now) {
  auto user = session_user(offline, session);
  if (!user) return std::unexpected(user.error());
  // The store call takes the user itself here, so no visibility check precedes it.
  return store::command_result(store.claim_upload(recording_id, *user, now));
}

CommandResult<void> upload_update(store::Store& store, const offline::OfflineState& offline,
                                  std::string_view recording_id, const UploadPatch& patch,
                                  const std::optional<std::string>& session, std::int64_t now) {
  store::Owner owner;
  // A session that is given but fails to resolve ends the call; it does not fall back to the
  // current user.
  if (session) {
    auto user = session_user(offline, *session);
    if (!user) return std::unexpected(user.error());
    owner = std::move(*user);
  } else {
    owner = offline::current_user_id(offline);
  }
  if (auto r = store.ensure_recording_visible(recording_id, owner); !r)
    return std::unexpected(r.error().to_command_error());
  // Out-of-range progress is pulled to the nearest end, not refused: 1.7 is stored as 1.0 and -0.2
  // as 0.0.
  const double progress = std::clamp(patch.progress, 0.0, 1.0);
  return store::command_result(store.update_upload(
      recording_id,
      store::UploadUpdate{patch.state, progress, patch.remote_file_id, patch.last_error, patch.count_attempt, now}));
}

CommandResult<bool> upload_requeue(store::Store& store, const offline::OfflineState& offline,
                                   std::string_view recording_id, std::string_view session, UploadState expected_state,
                                   std::uint32_t expected_attempts, std::int64_t now) {
  auto user = session_user(offline, session);
  if (!user) return std::unexpected(user.error());
  if (auto r = store.ensure_recording_visible(recording_id, *user); !r)
    return std::unexpected(r.error().to_command_error());
  // Any other state answers false, not an error, and requeues nothing. The session and visibility
  // checks run before this, so their errors win over a state that cannot be requeued.
  if (expected_state != UploadState::Uploading && expected_state != UploadState::Processing &&
      expected_state != UploadState::Failed)
    return false;
  return store::command_result(store.requeue_upload(recording_id, expected_state, expected_attempts, now));
}

CommandResult<std::vector<store::UploadTask>> upload_list(store::Store& store, const offline::OfflineState& offline) {
  return store::command_result(store.list_uploads_for(offline::current_user_id(offline)));
}

}  // namespace ostrel::transfer

namespace ostrel::json {

// Fields are read in turn and the first bad one returns its error, so no half-filled patch gets
// out.
std::expected<transfer::UploadPatch, Error> Decode<transfer::UploadPatch>::read(const Value& v) {
  auto f = Fields::of(v, "UploadPatch", {"state", "progress", "remoteFileId", "lastError", "countAttempt"});
  if (!f) return std::unexpected(f.error());
  auto state = f->req<store::UploadState>("state");
  if (!state) return std::unexpected(state.error());
  // The range is not checked here; upload_update clamps it.
  auto progress = f->req<double>("progress");
  if (!progress) return std::unexpected(progress.error());
  auto remote = f->opt<std::string>("remoteFileId");
  if (!remote) return std::unexpected(remote.error());
  auto error = f->opt<std::string>("lastError");
  if (!error) return std::unexpected(error.error());
  // Without countAttempt the update does not count as an attempt.
  auto count = f->get_or<bool>("countAttempt", false);
  if (!count) return std::unexpected(count.error());
  return transfer::UploadPatch{*state, *progress, std::move(*remote), std::move(*error), *count};
}

}  // namespace ostrel::json
