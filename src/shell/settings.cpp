/*
 * Reads and writes JSON settings through the global store, and merges bursts of changes to one key
 * into a single delayed write. The store is looked up on each call, so a missing one shows as no
 * value or as an error.
 */
#include "shell/settings.hpp"

#include "ostrel/store/store.hpp"

#include <glib.h>

namespace ostrel::app::shell {
namespace {

// Long enough to swallow the configure events of one drag, short enough that a move
// just before quitting is kept.
constexpr guint kCoalesceMs = 300;

}  // namespace

ostrel::shell::StoredValue read_stored(host::App& app, std::string_view key) {
  auto store = app.states().get<store::Store>();
  if (!store) return std::nullopt;
  auto value = store->get_setting<json::Value>(key);
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}

CommandResult<void> write_setting(host::App& app, std::string_view key, const json::Value& value) {
  auto store = app.states().get<store::Store>();
  if (!store) return std::unexpected(CommandError{"store.db", "数据库错误: the store is not open"});
  auto done = store->set_setting(key, value);
  if (!done) return std::unexpected(done.error().to_command_error());
  return {};
}

void CoalescedSetting::schedule(host::App& app, json::Value value) {
  latest_ = std::move(value);
  // Later calls only replace the value and do not restart the timer: calls at 0, 100 and 250 ms
  // give one write at about 300 ms, with the value from 250 ms.
  if (pending_) return;
  pending_ = true;
  struct Job {
    // Raw pointers: the setting and the app must both outlive the timer.
    CoalescedSetting* self;
    host::App* app;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCoalesceMs,
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        job->self->pending_ = false;
        (void)write_setting(*job->app, job->self->key_, job->self->latest_);
        return G_SOURCE_REMOVE;
      },
      new Job{this, &app}, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace ostrel::app::shell
