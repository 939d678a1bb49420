#include "shell/window.hpp"

#include "shell/controller.hpp"
#include "shell/drop.hpp"
#include "shell/desktop.hpp"
#include "shell/quit_dialog.hpp"
#include "shell/refresh.hpp"
#include "shell/settings.hpp"
#include "shell/widget.hpp"
#include "shell/window_state.hpp"

#include "ostrel/host/native_window.hpp"
#include "ostrel/host/notify.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/bounds.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/quit_flow.hpp"
#include "ostrel/shell/shell_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace ostrel::app::shell::window {
namespace {

namespace rules = ostrel::shell;

CoalescedSetting& bounds_writer() {
  static auto* writer = new CoalescedSetting(std::string(rules::kMainBoundsKey));
  return *writer;
}

std::shared_ptr<rules::ShellState> shell_state(host::App& app) {
  if (auto state = app.states().get<rules::ShellState>()) return state;
  return std::make_shared<rules::ShellState>();
}

bool recording_active(host::App& app) {
  auto state = app.states().get<recorder::RecordingState>();
  return state && state->active_id().has_value();
}

// Where the stored bounds put the window when its position means nothing here: the one
// stored before (a session under X11 keeps its place), else the origin.
rules::Point kept_position(host::App& app) {
  auto stored = rules::stored_bounds(read_stored(app, rules::kMainBoundsKey));
  return stored ? rules::Point{stored->x, stored->y} : rules::Point{0, 0};
}

void save_bounds(host::App& app, host::Window& main) {
  rules::MainWindowQueries q;
  q.visible = main.visible();
  q.minimized = main.minimized();
  q.maximized = main.maximized();
  q.fullscreen = main.fullscreen();
  const auto size = main.inner_size();
  if (desktop::positions_known()) {
    const auto at = main.outer_position();
    q.outer_position = rules::Point{at.x, at.y};
  } else {
    q.outer_position = kept_position(app);
  }
  if (size.width >= 0 && size.height >= 0)
    q.inner_size = rules::Size{static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
  if (auto bounds = rules::bounds_to_save(q)) bounds_writer().schedule(app, bounds->to_json());
}

void hide_to_tray(host::App& app, host::Window& main, host::WindowEvent& event) {
  event.prevent_close = true;
  main.hide();
  notify_hidden_once(app);
  refresh(app);
}

void on_close_requested(host::App& app, host::Window& main, host::WindowEvent& event) {
  auto shell = shell_state(app);
  rules::CloseInputs in;
  in.quitting = shell->quitting();
  in.recording_active = recording_active(app);
  in.tray = {shell->tray_ready(), tray_host_present()};
  in.close_to_tray = rules::close_to_tray(read_stored(app, rules::kCloseToTrayKey));
  switch (rules::decide_close(in)) {
    case rules::CloseAction::LetClose:
      // The hidden widget is a window too: without this it would keep an invisible
      // process alive.
      app.exit(0);
      return;
    case rules::CloseAction::HideToTray: return hide_to_tray(app, main, event);
    case rules::CloseAction::RunQuitFlow:
      event.prevent_close = true;
      request_quit(app);
      return;
  }
}

// A launcher's activation token raises the window once, if at all: compositors expire
// tokens within seconds, and a terminal keeps handing out the one it was started with.
// When the window is not active this long after presenting it with the token, it is
// presented again without, and the toolkit asks the compositor for a token of its own.
constexpr std::chrono::milliseconds kActivationBound{500};
constexpr std::size_t kTokensKept = 32;

// UI thread: tokens already presented with, newest last.
bool first_use(const std::string& token) {
  static auto* used = new std::deque<std::string>;
  if (std::ranges::find(*used, token) != used->end()) return false;
  used->push_back(token);
  if (used->size() > kTokensKept) used->pop_front();
  return true;
}

void present_again_unless_active(host::App& app) {
  g_timeout_add(
      static_cast<guint>(kActivationBound.count()),
      [](gpointer data) {
        auto& app = *static_cast<host::App*>(data);
        host::Window* main = app.window(rules::kMainWindow);
        if (main && main->visible() && !main->focused()) main->present();
        return G_SOURCE_REMOVE;
      },
      &app);
}

void present_main(host::App& app, const std::string& token) {
  host::Window* main = app.window(rules::kMainWindow);
  if (!main) return;
  if (token.empty() || !first_use(token)) return main->present();
  main->present(token);
  present_again_unless_active(app);
}

// A tiling compositor gives the window the size of its tile, which may be narrower
// than the configured minimum (half of a small screen); so may a maximised window on a
// small screen. A window that kept its minimum then would draw past its tile and be cut
// off. The toolkit learns of a tile as a maximised state where the compositor speaks the
// older protocol (sway), or as tiled edges: in either, the window takes the size it is
// given and the page's layout narrows with it. Otherwise the minimum holds again.
void fit_tile(host::App& app, host::Window& main) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(host::native_window(main)));
  if (!native) return;
  constexpr auto kGiven = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_LEFT_TILED |
                          GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED;
  const bool given = (gdk_window_get_state(native) & kGiven) != 0;
  static bool lifted = false;
  if (given == lifted) return;
  lifted = given;
  if (given) return main.set_size_limits(std::nullopt, std::nullopt);
  for (const auto& spec : app.config().windows)
    if (spec.label == rules::kMainWindow && (spec.min_width || spec.min_height))
      main.set_size_limits(
          host::PixelSize{static_cast<int>(spec.min_width.value_or(0)), static_cast<int>(spec.min_height.value_or(0))},
          std::nullopt);
}

void quit_now(host::App& app) {
  shell_state(app)->mark_quitting();
  app.exit(0);
}

void request_quit_on_ui(host::App& app) {
  auto prompt = quit_question(app);
  if (!prompt) return quit_now(app);
  show_main(app);
  ask_to_quit(app, *prompt, [&app](bool confirmed) {
    if (!confirmed) return;
    // The stop may take as long as finalizing takes: neither the UI thread nor the
    // dialog waits for it.
    std::thread([&app] {
      controller::stop_active_blocking(app);
      quit_now(app);
    }).detach();
  });
}

}  // namespace

void restore_main_bounds(host::App& app) {
  host::Window* main = app.window(rules::kMainWindow);
  if (!main) return;
  drop::accept_files(app, *main);
  auto bounds = rules::stored_bounds(read_stored(app, rules::kMainBoundsKey));
  if (!bounds) return;
  main->set_inner_size({static_cast<int>(bounds->w), static_cast<int>(bounds->h)});
  // Under Wayland the compositor places windows.
  if (!desktop::positions_known()) return;
  std::vector<rules::MonitorRect> monitors;
  for (const auto& m : app.monitors()) monitors.push_back({m.x, m.y, m.width, m.height});
  const rules::Point at = rules::restored_position(monitors, *bounds);
  main->set_outer_position({at.x, at.y});
}

void on_window_event(host::App& app, host::Window& window, host::WindowEvent& event) {
  widget::on_window_event(app, window, event);
  using Kind = host::WindowEvent::Kind;
  if (event.kind == Kind::StateChanged) window_state::remember(app, window);
  if (window.label() != rules::kMainWindow) return;
  switch (event.kind) {
    case Kind::CloseRequested: return on_close_requested(app, window, event);
    case Kind::Moved:
    case Kind::Resized: return save_bounds(app, window);
    case Kind::StateChanged: return fit_tile(app, window);
    case Kind::FocusChanged: return;
  }
}

void request_quit(host::App& app) {
  if (host::App::on_ui_thread()) return request_quit_on_ui(app);
  host::App::on_ui([&app] { request_quit_on_ui(app); });
}

void show_main(host::App& app, std::string activation_token) {
  host::App::on_ui([&app, token = std::move(activation_token)] {
    present_main(app, token);
    refresh(app);
  });
}

void notify_hidden_once(host::App& app) {
  if (rules::hidden_notice_shown(read_stored(app, rules::kHiddenNoticeShownKey))) return;
  (void)write_setting(app, rules::kHiddenNoticeShownKey, json::Value(true));
  const auto labels = shell_state(app)->labels();
  host::notify(labels.hidden_title, labels.hidden_body);
}

}  // namespace ostrel::app::shell::window
