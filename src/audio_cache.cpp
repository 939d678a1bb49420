/*
 * Registers the playback audio cache commands by binding functions of `transfer` to readers that
 * fetch their parameters from the call. Fetching is deferred and gets a responder to answer
 * through; cancelling is synchronous, and the others go to the pool.
 */
#include "audio_cache.hpp"

#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/transfer/audio_cache.hpp"
#include "user_agent.hpp"

namespace ostrel::app::audio_cache {

void register_commands(CommandTable& table) {
  constexpr auto offline = state<offline::OfflineState>;
  constexpr auto global = state<store::Store>;
  // The user agent is put together when a call is read, not at registration.
  constexpr auto settings = reader(
      [](const Args&, const CommandContext&) { return transfer::CacheSettings{.user_agent = user_agent::append("")}; });
  const auto file_id = req<std::string>("fileId");
  table.pool("audio_cache_lookup", bind(transfer::audio_cache_lookup, offline, file_id, settings));
  // The readers stand in the order of the function's parameters, so neither may be reordered
  // alone.
  table.deferred("audio_cache_fetch", bind(transfer::audio_cache_fetch, offline, state<transfer::AudioCacheState>,
                                           global, file_id, req<std::string>("url"), settings, responder));
  table.sync("audio_cache_cancel",
             bind(transfer::audio_cache_cancel, offline, state<transfer::AudioCacheState>, file_id));
  table.pool("audio_cache_status", bind(transfer::audio_cache_status, offline, global));
  table.pool("audio_cache_set_limit",
             bind(transfer::audio_cache_set_limit, offline, global, req<std::uint64_t>("limitBytes")));
  table.pool("audio_cache_clear", bind(transfer::audio_cache_clear, offline));
}

}  // namespace ostrel::app::audio_cache
