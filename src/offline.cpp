/*
 * Maps the page's offline command names onto library functions that all work on one shared
 * OfflineState. Opening and clearing a user take two steps: a receive function handles the call as
 * it arrives, and a finish function does the rest with what that returned and the users folder.
 * Apart from the close, the other commands are single pool calls. The quoted argument names are
 * the keys the page sends: req marks those it must give, opt those it may leave out.
 */
#include "offline.hpp"

#include "ostrel/offline/context.hpp"
#include "ostrel/offline/outbox_commands.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/offline/search_commands.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::offline {
namespace {

namespace off = ostrel::offline;
using off::OfflineState;
using Text = std::string;

// A UsersRoot holds either a path or an error: with a data folder of /d the answer is /d/users,
// and without application folders it is an IoError carrying their error text.
off::UsersRoot users_root_of(host::App& app) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(IoError::other(dirs.error()));
  return dirs->data / "users";
}

// Never fails: the open and the clear answer a folder that cannot be named themselves.
constexpr auto users_root =
    reader([](const Args&, const CommandContext& call) -> std::expected<off::UsersRoot, ArgError> {
      // A missing folder travels inside the successful value. Returned as an ArgError it would
      // count as a bad argument, and the finish function could not answer it.
      return users_root_of(call.app);
    });

}  // namespace

void register_commands(CommandTable& table) {
  constexpr auto offline = state<OfflineState>;
  // Opens and clears take their place in the order of the calls when they arrive.
  table.pool("offline_open_user", bind(off::finish_open, offline, state<store::Store>, users_root,
                                       at_receipt(from(off::receive_open, offline, req<Text>("userId")))));
  // The close has no receive and finish halves: one sync call does all of it.
  table.sync("offline_close_user", bind(off::offline_close_user, offline));
  table.pool("offline_clear_user", bind(off::finish_clear, offline, users_root,
                                        at_receipt(from(off::receive_clear, offline, req<Text>("userId")))));
  table.pool("cache_upsert",
             bind(off::cache_upsert, offline, req<std::vector<store::ReplicaItem>>("items"), opt<Text>("owner")));
  table.pool("cache_set_body", bind(off::cache_set_body, offline, req<Text>("kind"), req<Text>("id"), req<Text>("body"),
                                    opt<Text>("owner")));
  table.pool("cache_get", bind(off::cache_get, offline, req<Text>("kind"), req<Text>("id"), opt<Text>("owner")));
  table.pool("cache_list", bind(off::cache_list, offline, req<Text>("kind"), opt<Text>("parentId")));
  table.pool("cache_list_deleted", bind(off::cache_list_deleted, offline, req<Text>("kind")));
  // The remoteIds key is required, so a page that knows of no remote items has to send an empty
  // list rather than leave it out.
  table.pool("cache_reconcile", bind(off::cache_reconcile, offline, req<Text>("kind"), opt<Text>("parentId"),
                                     req<std::vector<Text>>("remoteIds")));
  table.pool("cache_delete", bind(off::cache_delete, offline, req<Text>("kind"), req<Text>("id"), opt<Text>("owner")));
  table.pool("outbox_push", bind(off::outbox_push, offline, req<Text>("kind"), req<Text>("targetId"), req<Text>("op"),
                                 req<json::Value>("payload"), opt<Text>("owner")));
  table.pool("outbox_next_due", bind(off::outbox_next_due, offline, req<Text>("session")));
  // Complete, retry and fail take a session, as outbox_next_due does, plus the entry's seq;
  // outbox_retry_failed and outbox_discard take the seq alone.
  table.pool("outbox_complete", bind(off::outbox_complete, offline, req<Text>("session"), req<std::int64_t>("seq")));
  table.pool("outbox_retry",
             bind(off::outbox_retry, offline, req<Text>("session"), req<std::int64_t>("seq"), req<Text>("error")));
  table.pool("outbox_fail",
             bind(off::outbox_fail, offline, req<Text>("session"), req<std::int64_t>("seq"), req<Text>("error")));
  table.pool("outbox_list", bind(off::outbox_list, offline, opt<Text>("owner")));
  table.pool("outbox_list_failed", bind(off::outbox_list_failed, offline));
  table.pool("outbox_count", bind(off::outbox_count, offline));
  table.pool("outbox_retry_failed", bind(off::outbox_retry_failed, offline, req<std::int64_t>("seq")));
  table.pool("outbox_discard", bind(off::outbox_discard, offline, req<std::int64_t>("seq")));
  table.pool("search_query", bind(off::search_query, offline, req<Text>("query"), opt<std::uint64_t>("limit")));
  table.pool("search_rebuild", bind(off::search_rebuild, offline));
}

}  // namespace ostrel::app::offline
