/*
 * Shows, hides, sizes and places the small floating recording window. refresh_on_ui gathers the
 * policy, the recording status, a pending meeting, the saved flash and whether main is in front,
 * lets the rules decide, and makes the window only when it must first be shown. Window events feed
 * back into this: a focus change of main asks for a refresh, and a move of the widget is stored
 * for the next creation. After a recording, arm_saved_flash comes before show_saved, because the
 * refresh in show_saved should already find the flash armed.
 */
#include "shell/widget.hpp"

#include "shell/desktop.hpp"
#include "shell/refresh.hpp"
#include "shell/settings.hpp"
#include "shell/widget_surface.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/shell_state.hpp"
#include "ostrel/shell/widget.hpp"

#include <thread>
#include <vector>

namespace ostrel::app::shell::widget {
namespace {

namespace rules = ostrel::shell;
constexpr std::string_view kTarget = "ostrel_client_lib::shell::widget";
// A caller off the UI thread asking whether main is in front waits at most this long.
constexpr std::chrono::seconds kQueryBound{2};

// Process-wide and never destroyed: the flash timer's detached thread may outlive main().
rules::SavedFlash& saved_flash() {
  static auto* flash = new rules::SavedFlash;
  return *flash;
}

CoalescedSetting& position_writer() {
  // Like the flash, never destroyed. All moves go through this one writer for the position key.
  static auto* writer = new CoalescedSetting(std::string(rules::kWidgetPositionKey));
  return *writer;
}

std::vector<rules::MonitorRect> monitor_rects(host::App& app) {
  std::vector<rules::MonitorRect> out;
  for (const auto& m : app.monitors()) out.push_back({m.x, m.y, m.width, m.height});
  return out;
}

host::PixelSize pixels(rules::Size size) { return {static_cast<int>(size.w), static_cast<int>(size.h)}; }

host::WindowSpec widget_spec(rules::Size size) {
  host::WindowSpec spec;
  spec.label = std::string(rules::kWidgetWindow);
  spec.create = false;
  spec.url = std::string(rules::kWidgetPage);
  spec.title = std::string(rules::kWidgetTitle);
  spec.width = size.w;
  spec.height = size.h;
  // Equal minimum and maximum pin the size even though the window is marked resizable; lock_size
  // moves both when the shape changes.
  spec.min_width = spec.max_width = size.w;
  spec.min_height = spec.max_height = size.h;
  // Made hidden, so that create can prepare, size and place it before refresh_on_ui shows it.
  spec.visible = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.visible_on_all_workspaces = true;
  spec.focus = false;
  spec.focusable = false;
  spec.skip_taskbar = true;
  spec.resizable = true;
  return spec;
}

host::Window* create(host::App& app) {
  const bool stored_collapsed = collapsed(app);
  const rules::Size size = rules::widget_size(stored_collapsed);
  host::Window* window = app.open_window(widget_spec(size));
  if (!window) {
    log::warn(kTarget, "无法创建悬浮小窗:{}", "the window could not be made");
    // Nothing is remembered about the failure, so a later refresh that wants the widget tries
    // again.
    return nullptr;
  }
  widget_surface::prepare(app, *window);
  lock_size(*window, stored_collapsed);
  // Placement works with the size in physical pixels, so the scale factor has to come from the
  // window that now exists.
  const rules::Size physical = rules::physical_size(size, window->scale_factor());
  const auto monitors = monitor_rects(app);
  const auto stored = rules::widget_position(read_stored(app, rules::kWidgetPositionKey));
  const rules::Point place = rules::place_on_monitors(monitors, stored, physical);
  window->set_outer_position({place.x, place.y});
  return window;
}

}  // namespace

ostrel::shell::Policy policy(host::App& app) { return rules::widget_policy(read_stored(app, rules::kWidgetPolicyKey)); }

bool collapsed(host::App& app) { return rules::widget_collapsed(read_stored(app, rules::kWidgetCollapsedKey)); }

void lock_size(host::Window& widget, bool collapsed) {
  const rules::Size size = rules::widget_size(collapsed);
  // The old limits go first: with minimum and maximum still equal to the previous shape, a change
  // between collapsed and expanded would be held at the old size.
  widget.set_size_limits(std::nullopt, std::nullopt);
  widget.set_inner_size(pixels(rules::physical_size(size, widget.scale_factor())));
  // The limits and the surface take the unscaled size, while the inner size above is scaled by the
  // window's factor.
  widget.set_size_limits(pixels(size), pixels(size));
  widget_surface::fit(widget, static_cast<int>(size.w), static_cast<int>(size.h));
}

bool main_in_front(host::App& app) {
  host::Window* main = app.window(rules::kMainWindow);
  // A missing main window counts as not in front, so it does not hold back the widget or the
  // flash.
  if (!main) return false;
  rules::MainWindowQueries q;
  q.visible = main->visible();
  q.minimized = main->minimized();
  q.focused = main->focused();
  return rules::main_in_front(q);
}

void refresh_on_ui(host::App& app, ostrel::shell::RecordingStatus status) {
  rules::VisibilityInputs in;
  in.policy = policy(app);
  in.recording = status;
  in.meeting_pending = meeting_pending();
  in.flashing = saved_flash().flashing(rules::SavedFlash::Clock::now());
  in.main_in_front = main_in_front(app);
  host::Window* window = app.window(rules::kWidgetWindow);
  if (!rules::widget_visible(in)) {
    // A widget that was never made is not created just to be hidden.
    if (window) window->hide();
    return;
  }
  if (!window) window = create(app);
  if (!window) return;
  // Repeated on every visible refresh, because the shape depends on the status as well as on the
  // stored choice, and either may have changed since the last one.
  lock_size(*window, rules::shown_collapsed(status, collapsed(app)));
  // Its own title, in the user's language: the main window's is the product's name.
  if (auto shell = app.states().get<rules::ShellState>())
    widget_surface::set_title(*window, shell->labels().tooltip_recording);
  window->show();
}

void on_window_event(host::App& app, host::Window& window, const host::WindowEvent& event) {
  using Kind = host::WindowEvent::Kind;
  if (window.label() == rules::kMainWindow && event.kind == Kind::FocusChanged) return refresh(app);
  // Where the desktop does not tell real window positions, a move is ignored, so the stored place
  // is not overwritten with a meaningless one.
  if (window.label() == rules::kWidgetWindow && event.kind == Kind::Moved && desktop::positions_known()) {
    const auto at = window.outer_position();
    position_writer().schedule(app, rules::position_json({at.x, at.y}));
  }
}

bool arm_saved_flash(host::App& app) {
  // The cheap refusal comes first: under Never the UI thread need not be asked at all.
  if (policy(app) == rules::Policy::Never) return false;
  bool in_front = false;
  // On the UI thread the answer is read directly, with no wait. Elsewhere a query that gives no
  // answer within the bound counts as "not in front", so the flash is armed rather than lost.
  if (host::App::on_ui_thread()) in_front = main_in_front(app);
  else in_front = host::App::call_on_ui([&app] { return main_in_front(app); }, kQueryBound).value_or(false);
  if (in_front) return false;
  saved_flash().arm(rules::SavedFlash::Clock::now());
  return true;
}

void show_saved(host::App& app, const store::Recording& recording) {
  // The refresh goes first: a widget it creates is there to take the event, which it
  // gets once its page has loaded.
  refresh(app);
  app.emit_to(rules::kWidgetWindow, rules::kSavedEvent, rules::saved_payload(recording.id, recording.title));
  // The flash ends by the clock, which triggers nothing by itself; this second refresh lets the
  // visibility be decided again afterwards. The thread is detached so that the caller does not
  // wait out the delay.
  std::thread([&app] {
    std::this_thread::sleep_for(rules::kSavedFlashRecheck);
    refresh(app);
  }).detach();
}

void cancel_saved_flash(host::App& app) {
  // Cancelled before the refresh, which could otherwise still count the flash as a reason to show
  // the widget.
  saved_flash().cancel();
  refresh(app);
}

}  // namespace ostrel::app::shell::widget
