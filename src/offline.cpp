#include "offline.hpp"

#include "ostrel/offline/context.hpp"
#include "ostrel/offline/outbox_commands.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/offline/search_commands.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::offline {
namespace {

using ostrel::offline::OfflineState;
using OptText = std::optional<std::string>;

// The JSON answers of the command bodies' results.
json::Value answer_json(const json::Value& v) { return v; }
json::Value answer_json(const std::string& v) { return v; }
json::Value answer_json(std::int64_t v) { return v; }
json::Value answer_json(std::uint32_t v) { return v; }
json::Value answer_json(const std::vector<std::string>& v) { return v; }
json::Value answer_json(const store::ReplicaEntry& v) { return v.to_json(); }
json::Value answer_json(const store::OutboxItem& v) { return v.to_json(); }
json::Value answer_json(const std::vector<store::ReplicaEntry>& v) { return store::to_json(v); }
json::Value answer_json(const std::vector<store::OutboxItem>& v) { return store::to_json(v); }
template <class T>
json::Value answer_json(const std::optional<T>& v) {
  return v ? answer_json(*v) : json::Value();
}

template <class T>
Outcome answer(const CommandResult<T>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return answer_json(*result);
  }
}

ostrel::offline::UsersRoot users_root(const CommandContext& call) {
  const auto& dirs = call.app.dirs();
  if (!dirs) return std::unexpected(IoError::other(dirs.error()));
  return dirs->data / "users";
}

// Commands whose only input is the offline state.
template <auto body>
Outcome on_state(const Args&, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  return answer(body(**state));
}

// Commands on one replica item: "kind", "id" and an optional "owner".
template <auto body>
Outcome on_item(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto owner = args.opt<std::string>("owner");
  if (!owner) return std::unexpected(owner.error());
  return answer(body(**state, *kind, *id, *owner));
}

// Commands on one outbox item by its "seq".
template <auto body>
Outcome on_seq(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto seq = args.req<std::int64_t>("seq");
  if (!seq) return std::unexpected(seq.error());
  return answer(body(**state, *seq));
}

// The drain's reports of a failed send: "session", "seq" and "error".
template <auto body>
Outcome on_failed_send(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto session = args.req<std::string>("session");
  if (!session) return std::unexpected(session.error());
  auto seq = args.req<std::int64_t>("seq");
  if (!seq) return std::unexpected(seq.error());
  auto error = args.req<std::string>("error");
  if (!error) return std::unexpected(error.error());
  return answer(body(**state, *session, *seq, *error));
}

Outcome offline_open_user(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto global = call.state<store::Store>();
  if (!global) return std::unexpected(global.error());
  auto user_id = args.req<std::string>("userId");
  if (!user_id) return std::unexpected(user_id.error());
  return answer(ostrel::offline::offline_open_user(**state, **global, users_root(call), *user_id));
}

Outcome offline_close_user(const Args&, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  ostrel::offline::offline_close_user(**state);
  return json::Value();
}

Outcome offline_clear_user(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto user_id = args.req<std::string>("userId");
  if (!user_id) return std::unexpected(user_id.error());
  return answer(ostrel::offline::offline_clear_user(**state, users_root(call), *user_id));
}

Outcome cache_upsert(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto items = args.req<std::vector<store::ReplicaItem>>("items");
  if (!items) return std::unexpected(items.error());
  auto owner = args.opt<std::string>("owner");
  if (!owner) return std::unexpected(owner.error());
  return answer(ostrel::offline::cache_upsert(**state, *items, *owner));
}

Outcome cache_set_body(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto body = args.req<std::string>("body");
  if (!body) return std::unexpected(body.error());
  auto owner = args.opt<std::string>("owner");
  if (!owner) return std::unexpected(owner.error());
  return answer(ostrel::offline::cache_set_body(**state, *kind, *id, *body, *owner));
}

Outcome cache_list(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto parent_id = args.opt<std::string>("parentId");
  if (!parent_id) return std::unexpected(parent_id.error());
  return answer(ostrel::offline::cache_list(**state, *kind, *parent_id));
}

Outcome cache_list_deleted(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  return answer(ostrel::offline::cache_list_deleted(**state, *kind));
}

Outcome cache_reconcile(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto parent_id = args.opt<std::string>("parentId");
  if (!parent_id) return std::unexpected(parent_id.error());
  auto remote_ids = args.req<std::vector<std::string>>("remoteIds");
  if (!remote_ids) return std::unexpected(remote_ids.error());
  return answer(ostrel::offline::cache_reconcile(**state, *kind, *parent_id, *remote_ids));
}

Outcome outbox_push(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto kind = args.req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto target_id = args.req<std::string>("targetId");
  if (!target_id) return std::unexpected(target_id.error());
  auto op = args.req<std::string>("op");
  if (!op) return std::unexpected(op.error());
  auto payload = args.req<json::Value>("payload");
  if (!payload) return std::unexpected(payload.error());
  auto owner = args.opt<std::string>("owner");
  if (!owner) return std::unexpected(owner.error());
  return answer(ostrel::offline::outbox_push(**state, *kind, *target_id, *op, *payload, *owner));
}

Outcome outbox_next_due(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto session = args.req<std::string>("session");
  if (!session) return std::unexpected(session.error());
  return answer(ostrel::offline::outbox_next_due(**state, *session));
}

Outcome outbox_complete(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto session = args.req<std::string>("session");
  if (!session) return std::unexpected(session.error());
  auto seq = args.req<std::int64_t>("seq");
  if (!seq) return std::unexpected(seq.error());
  return answer(ostrel::offline::outbox_complete(**state, *session, *seq));
}

Outcome outbox_list(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto owner = args.opt<std::string>("owner");
  if (!owner) return std::unexpected(owner.error());
  return answer(ostrel::offline::outbox_list(**state, *owner));
}

Outcome search_query(const Args& args, const CommandContext& call) {
  auto state = call.state<OfflineState>();
  if (!state) return std::unexpected(state.error());
  auto query = args.req<std::string>("query");
  if (!query) return std::unexpected(query.error());
  auto limit = args.opt<std::uint64_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  return answer(ostrel::offline::search_query(**state, *query, *limit));
}

}  // namespace

void register_commands(CommandTable& table) {
  namespace off = ostrel::offline;
  table.pool("offline_open_user", offline_open_user);
  table.sync("offline_close_user", offline_close_user);
  table.pool("offline_clear_user", offline_clear_user);
  table.pool("cache_upsert", cache_upsert);
  table.pool("cache_set_body", cache_set_body);
  table.pool("cache_get", on_item<&off::cache_get>);
  table.pool("cache_list", cache_list);
  table.pool("cache_list_deleted", cache_list_deleted);
  table.pool("cache_reconcile", cache_reconcile);
  table.pool("cache_delete", on_item<&off::cache_delete>);
  table.pool("outbox_push", outbox_push);
  table.pool("outbox_next_due", outbox_next_due);
  table.pool("outbox_complete", outbox_complete);
  table.pool("outbox_retry", on_failed_send<&off::outbox_retry>);
  table.pool("outbox_fail", on_failed_send<&off::outbox_fail>);
  table.pool("outbox_list", outbox_list);
  table.pool("outbox_list_failed", on_state<&off::outbox_list_failed>);
  table.pool("outbox_count", on_state<&off::outbox_count>);
  table.pool("outbox_retry_failed", on_seq<&off::outbox_retry_failed>);
  table.pool("outbox_discard", on_seq<&off::outbox_discard>);
  table.pool("search_query", search_query);
  table.pool("search_rebuild", on_state<&off::search_rebuild>);
}

}  // namespace ostrel::app::offline
