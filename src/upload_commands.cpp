/*
 * Puts the upload-queue commands in the command table, each a transfer function wrapped by bind.
 * The further arguments of bind say where that function's parameters come from, in order: the
 * app's managed state, named fields of the call, or the clock.
 */
#include "upload_commands.hpp"

#include "ostrel/base/ids.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/transfer/upload_queue.hpp"

namespace ostrel::app::upload_commands {

void register_commands(CommandTable& table) {
  constexpr auto store = state<store::Store>;
  constexpr auto offline = state<offline::OfflineState>;
  // A reader rather than a value, so each call gets its own time and not that of registration.
  constexpr auto now = reader([](const Args&, const CommandContext&) { return now_ms(); });
  const auto id = req<std::string>("recordingId");
  const auto session = req<std::string>("session");
  table.sync("upload_enqueue", bind(transfer::upload_enqueue, store, offline, id, now));
  table.sync("upload_claim", bind(transfer::upload_claim, store, offline, id, session, now));
  table.sync("upload_requeue", bind(transfer::upload_requeue, store, offline, id, session,
                                    req<store::UploadState>("expectedState"), req<std::uint32_t>("attempts"), now));
  // The session is optional here, while claim and requeue require it.
  table.sync("upload_update", bind(transfer::upload_update, store, offline, id, req<transfer::UploadPatch>("patch"),
                                   opt<std::string>("session"), now));
  table.sync("upload_list", bind(transfer::upload_list, store, offline));
}

}  // namespace ostrel::app::upload_commands
