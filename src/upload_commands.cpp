#include "upload_commands.hpp"

#include "ostrel/base/ids.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/transfer/upload_queue.hpp"

namespace ostrel::app::upload_commands {
namespace {

struct Queue {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<offline::OfflineState> offline;
};

std::expected<Queue, ArgError> queue(const CommandContext& call) {
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return std::unexpected(offline.error());
  return Queue{*store, *offline};
}

Outcome done(CommandResult<void> result) {
  if (!result) return std::unexpected(result.error());
  return json::Value();
}

Outcome flag(CommandResult<bool> result) {
  if (!result) return std::unexpected(result.error());
  return json::Value(*result);
}

Outcome upload_enqueue(const Args& args, const CommandContext& call) {
  auto q = queue(call);
  if (!q) return std::unexpected(q.error());
  auto recording_id = args.req<std::string>("recordingId");
  if (!recording_id) return std::unexpected(recording_id.error());
  return done(transfer::upload_enqueue(*q->store, *q->offline, *recording_id, now_ms()));
}

Outcome upload_claim(const Args& args, const CommandContext& call) {
  auto q = queue(call);
  if (!q) return std::unexpected(q.error());
  auto recording_id = args.req<std::string>("recordingId");
  if (!recording_id) return std::unexpected(recording_id.error());
  auto session = args.req<std::string>("session");
  if (!session) return std::unexpected(session.error());
  return flag(transfer::upload_claim(*q->store, *q->offline, *recording_id, *session, now_ms()));
}

Outcome upload_requeue(const Args& args, const CommandContext& call) {
  auto q = queue(call);
  if (!q) return std::unexpected(q.error());
  auto recording_id = args.req<std::string>("recordingId");
  if (!recording_id) return std::unexpected(recording_id.error());
  auto session = args.req<std::string>("session");
  if (!session) return std::unexpected(session.error());
  auto expected_state = args.req<store::UploadState>("expectedState");
  if (!expected_state) return std::unexpected(expected_state.error());
  auto attempts = args.req<std::uint32_t>("attempts");
  if (!attempts) return std::unexpected(attempts.error());
  return flag(transfer::upload_requeue(*q->store, *q->offline, *recording_id, *session, *expected_state, *attempts,
                                       now_ms()));
}

Outcome upload_update(const Args& args, const CommandContext& call) {
  auto q = queue(call);
  if (!q) return std::unexpected(q.error());
  auto recording_id = args.req<std::string>("recordingId");
  if (!recording_id) return std::unexpected(recording_id.error());
  auto patch = args.req<transfer::UploadPatch>("patch");
  if (!patch) return std::unexpected(patch.error());
  auto session = args.opt<std::string>("session");
  if (!session) return std::unexpected(session.error());
  return done(transfer::upload_update(*q->store, *q->offline, *recording_id, *patch, *session, now_ms()));
}

Outcome upload_list(const Args&, const CommandContext& call) {
  auto q = queue(call);
  if (!q) return std::unexpected(q.error());
  auto tasks = transfer::upload_list(*q->store, *q->offline);
  if (!tasks) return std::unexpected(tasks.error());
  return store::to_json(*tasks);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("upload_enqueue", upload_enqueue);
  table.sync("upload_claim", upload_claim);
  table.sync("upload_requeue", upload_requeue);
  table.sync("upload_update", upload_update);
  table.sync("upload_list", upload_list);
}

}  // namespace ostrel::app::upload_commands
