#include "shutdown_signals.hpp"

#include "shell/controller.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/shell/shell_state.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace ostrel::app::shutdown_signals {
namespace {

constexpr std::string_view kLog = "ostrel_client_lib::shutdown";

// Set by the stop once it is done, so that a bound that runs out as the loop ends
// does not call a finished stop unfinished.
std::atomic<bool> stopped{false};

void leave(host::App& app) {
  stopped.store(true);
  if (auto shell = app.states().get<ostrel::shell::ShellState>()) shell->mark_quitting();
  app.exit(0);
}

// On the main loop, never in the signal handler itself. The stop may block for as long
// as finalizing takes, so it runs on a thread of its own while the bound runs here.
gboolean on_signal(gpointer data) {
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) return G_SOURCE_CONTINUE;
  auto& app = *static_cast<host::App*>(data);
  log::info(kLog, "收到结束信号,停止录音后退出");
  thread::spawn("shutdown-stop", [&app](std::stop_token) {
    shell::controller::stop_active_blocking(app);
    leave(app);
  }).detach();
  // Past the bound the stop is abandoned where it stands: its thread still uses the
  // application, which an orderly exit would tear down under it. The track headers are
  // sealed as the recording goes, so the next start recovers what was written.
  g_timeout_add_seconds(
      static_cast<guint>(kStopBound.count()),
      [](gpointer) -> gboolean {
        if (stopped.load()) return G_SOURCE_REMOVE;
        log::warn(kLog, "录音未能在 {} 秒内收尾,留待下次启动恢复", kStopBound.count());
        std::fflush(nullptr);
        std::_Exit(kUnfinishedStatus);
      },
      data);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install(host::App& app) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, on_signal, &app);
}

}  // namespace ostrel::app::shutdown_signals
