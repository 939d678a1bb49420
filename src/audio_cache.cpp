#include "audio_cache.hpp"

#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/transfer/audio_cache.hpp"
#include "user_agent.hpp"

namespace ostrel::app::audio_cache {
namespace {

transfer::CacheSettings settings() { return transfer::CacheSettings{.user_agent = user_agent::append("")}; }

template <class T>
Outcome answer(CommandResult<T> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else if constexpr (requires { result->to_json(); }) {
    return result->to_json();
  } else {
    return *result ? json::Value(**result) : json::Value();
  }
}

void audio_cache_fetch(const Args& args, const CommandContext& call, Answer respond) {
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return respond(std::unexpected(offline.error()));
  auto state = call.state<transfer::AudioCacheState>();
  if (!state) return respond(std::unexpected(state.error()));
  auto global = call.state<store::Store>();
  if (!global) return respond(std::unexpected(global.error()));
  auto file_id = args.req<std::string>("fileId");
  if (!file_id) return respond(std::unexpected(file_id.error()));
  auto url = args.req<std::string>("url");
  if (!url) return respond(std::unexpected(url.error()));
  transfer::audio_cache_fetch(**offline, **state, **global, *file_id, *url, settings(),
                              [respond](CommandResult<void> done) { respond(answer(std::move(done))); });
}

Outcome audio_cache_lookup(const Args& args, const CommandContext& call) {
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return std::unexpected(offline.error());
  auto file_id = args.req<std::string>("fileId");
  if (!file_id) return std::unexpected(file_id.error());
  return answer(transfer::audio_cache_lookup(**offline, *file_id, settings()));
}

Outcome audio_cache_status(const Args&, const CommandContext& call) {
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return std::unexpected(offline.error());
  auto global = call.state<store::Store>();
  if (!global) return std::unexpected(global.error());
  return answer(transfer::audio_cache_status(**offline, **global));
}

Outcome audio_cache_set_limit(const Args& args, const CommandContext& call) {
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return std::unexpected(offline.error());
  auto global = call.state<store::Store>();
  if (!global) return std::unexpected(global.error());
  auto limit = args.req<std::uint64_t>("limitBytes");
  if (!limit) return std::unexpected(limit.error());
  return answer(transfer::audio_cache_set_limit(**offline, **global, *limit));
}

Outcome audio_cache_clear(const Args&, const CommandContext& call) {
  auto offline = call.state<offline::OfflineState>();
  if (!offline) return std::unexpected(offline.error());
  return answer(transfer::audio_cache_clear(**offline));
}

}  // namespace

void register_commands(CommandTable& table) {
  table.pool("audio_cache_lookup", audio_cache_lookup);
  table.deferred("audio_cache_fetch", audio_cache_fetch);
  table.pool("audio_cache_status", audio_cache_status);
  table.pool("audio_cache_set_limit", audio_cache_set_limit);
  table.pool("audio_cache_clear", audio_cache_clear);
}

}  // namespace ostrel::app::audio_cache
