#include "run.hpp"

#include "audio_commands.hpp"
#include "commands.hpp"
#include "context.hpp"
#include "debug.hpp"
#include "deep_link.hpp"
#include "logging.hpp"
#include "logto_commands.hpp"
#include "ostrel/host/renderer.hpp"
#include "ostrel/host/url_opener.hpp"
#include "ostrel/media/state.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/shell_state.hpp"
#include "ostrel/transfer/audio_cache.hpp"
#include "ostrel/transfer/net.hpp"
#include "ostrel/transfer/upload_put.hpp"
#include "setup.hpp"
#include "shell/controller.hpp"
#include "shell/meeting/meeting.hpp"
#include "shell/meeting/state.hpp"
#include "shell/refresh.hpp"
#include "shell/restart.hpp"
#include "shell/tray_actions.hpp"
#include "shell/tray_indicator.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"
#include "shutdown_signals.hpp"
#include "user_agent.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ostrel::app {
namespace {

constexpr int kFatal = 101;

int build_failed(const std::string& error) {
  std::fprintf(stderr, "构建 Ostrel 客户端失败: %s\n", error.c_str());
  return kFatal;
}

// A second launch delivers its deep link and brings the main window to the front with
// the token its launcher gave it. Any local program can send links, so those raise the
// window at most once a second.
void on_second_launch(host::App& app, std::vector<std::string> argv, std::string, std::string activation_token) {
  // A monotonic clock: a wall clock set back would hold every raise until it catches up.
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> last_link_raise{(Clock::now() - std::chrono::seconds(1)).time_since_epoch().count()};
  if (deep_link::handle_command_line(app, argv)) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep last = last_link_raise.load();
    if (Clock::duration(now - last) < std::chrono::seconds(1) || !last_link_raise.compare_exchange_strong(last, now))
      return;
  }
  app::shell::window::show_main(app, std::move(activation_token));
}

int run_client(int argc, char** argv, const host::AssetTable& assets, CommandRegistrar extra, TestOverrides overrides) {
  const std::vector<std::string> args(argv, argv + argc);
  shell::restart::remember_program();

  auto context = build_context_on_own_thread(assets);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kFatal;
  }
  user_agent::set_version(to_string(context->package.version));

  // Commands may still be answering while the process leaves: the application and its
  // table are never destroyed.
  auto shell_config = context->shell;
  if (shell::tray::asks_hidden(args)) shell::tray::leave_main_unmapped(shell_config);
  auto* app = new host::App(std::move(shell_config));
  auto* table = new CommandTable;

  // Plugins, in order: single instance, logging, deep links, sign-in.
  if (app->claim_single_instance(args, on_second_launch) == host::App::Instance::SecondLaunch) return 0;
  if (auto logging = init_logging(app->dirs(), context->shell.product_name); !logging)
    return build_failed(logging.error());
  begin_opening_store(*app);
  app->states().manage(std::make_shared<deep_link::DeepLinkState>(deep_link_scheme(context->shell.plugins)));
  deep_link::handle_command_line(*app, args);
  // Sign-in: the browser pages go through the URL opener; the tenant's pages may open
  // as popups of ours for the account-connection flow.
  auto logto = logto_plugin::install(*app, logto_plugin::init(user_agent::append("")),
                                     [](const std::string& url) { return host::open_url(url); });
  if (!logto) return build_failed(logto.error());
  app->allow_popups_from([state = app->states().get<logto_plugin::LogtoState>()] {
    auto tenant = state->tenant();
    return tenant.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::move(tenant)};
  });
  host::apply_renderer_choice();

  // Shared states, in order.
  app->states().manage(std::make_shared<ostrel::shell::ShellState>());
  app->states().manage(std::make_shared<recorder::RecordingState>());
  app->states().manage(std::make_shared<debug::DebugState>());
  app->states().manage(std::make_shared<media::MediaState>());
  app->states().manage(std::make_shared<transfer::NetState>());
  app->states().manage(std::make_shared<ostrel::offline::OfflineState>());
  app->states().manage(std::make_shared<transfer::AudioCacheState>());
  app->states().manage(std::make_shared<transfer::UploadPutState>());
  auto updater_config = shell::updater::build_config(context->shell.plugins, to_string(context->package.version));
  if (overrides.updater_config) overrides.updater_config(updater_config);
  app->states().manage(std::make_shared<shell::updater::UpdaterState>(std::move(updater_config)));
  auto meeting = std::make_shared<shell::meeting::MeetingState>();
  app->states().manage(meeting);
  // What the desktop shell lends meeting detection.
  app->states().manage(std::make_shared<shell::meeting::ShellSeams>(shell::meeting::ShellSeams{
      .notify = shell::controller::notify,
      .refresh = shell::refresh,
      .default_start_args = shell::controller::default_start_args,
      .start_if_idle = shell::controller::start_if_idle,
      .stop_if_active = shell::controller::stop_if_active,
  }));
  shell::set_meeting_pending_reader([meeting] { return meeting->pending().has_value(); });

  register_all_commands(*table);
  if (extra) extra(*table);
  app->set_command_handler([app, table](host::Call call) { return dispatch(*table, *app, std::move(call)); });
  auto tray_libraries = overrides.tray_libraries ? overrides.tray_libraries() : shell::tray::default_library_names();
  app->on_setup([args, tray_libraries](host::App& a) { return setup(a, args, tray_libraries); });
  shutdown_signals::install(*app);
  app->on_window_event([app](host::Window& window, host::WindowEvent& event) {
    app::shell::window::on_window_event(*app, window, event);
  });
  audio_commands::resend_state_to_late_pages(*app);
  const int code = app->run(args);
  shell::meeting::shut_down(*app);
  return code;
}

}  // namespace

void run(int argc, char** argv, const host::AssetTable& assets, CommandRegistrar extra, TestOverrides overrides) {
  const int code = run_client(argc, argv, assets, std::move(extra), std::move(overrides));
  // Work that outlives the window (a transcode, an upload's last request) may still be
  // running on the pools, and the libraries' exit handlers (the TLS library's among
  // them) would free their state under it. The store and the recordings' files are
  // safe at any instant, and the log writes each line at once: the process leaves
  // without running those handlers.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ostrel::app
