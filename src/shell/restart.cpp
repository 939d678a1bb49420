/*
 * Resolves which program to start, and replaces this process with it once any active recording has
 * been stopped. The path comes from $APPIMAGE, or else from the /proc/self/exe link, which is read
 * once and kept in a function-local static.
 */
#include "shell/restart.hpp"

#include "app_services.hpp"

#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/recording_state.hpp"

#include <cstdlib>
#include <system_error>

namespace ostrel::app::shell::restart {
namespace {

std::filesystem::path& started_program() {
  static std::filesystem::path path;
  return path;
}

// Answers only when the process could not start again.
CommandResult<void> app_restart(const recorder::Context& ctx, host::App& app) {
  // A recording that cannot be finalized now keeps the process: restarting would leave
  // it to recovery.
  if (auto id = ctx.state->active_id()) {
    // A failed stop goes back to the caller as the command's error, and the exec below is not
    // reached.
    if (auto stopped = recorder::stop_recording(ctx, *id); !stopped) return std::unexpected(stopped.error());
  }
  auto failure = app.release_instance_and_exec(program_to_start());
  return std::unexpected(CommandError{"app.restart", failure});
}

}  // namespace

void remember_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the link's own path is kept, so program_to_start finds a
  // non-empty path and does not read again.
  started_program() = ec ? std::filesystem::path("/proc/self/exe") : path;
}

std::filesystem::path program_to_start() {
  // An APPIMAGE that is set but empty counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  if (started_program().empty()) remember_program();
  return started_program();
}

void register_restart(CommandTable& table, std::string name) {
  table.pool(std::move(name), bind(app_restart, services::recorder_context, app_handle), "app.restart");
}

void register_commands(CommandTable& table) { register_restart(table, "app_restart"); }

}  // namespace ostrel::app::shell::restart
