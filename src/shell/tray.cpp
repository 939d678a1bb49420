#include "shell/tray.hpp"

#include "shell/tray_icons.hpp"
#include "shell/tray_indicator.hpp"
#include "shell/tray_presence.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/host/glib_ptr.hpp"
#include "ostrel/shell/shell_state.hpp"
#include "ostrel/shell/tray_menu.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace ostrel::app::shell::tray {
namespace {

namespace rules = ostrel::shell;

constexpr std::string_view kTarget = "ostrel_client_lib::shell::tray";
constexpr const char* kIndicatorId = "ostrel";
constexpr const char* kItemKey = "ostrel-tray-item";

// The tray once built: lives for the process, touched on the UI thread only.
struct TrayState {
  IndicatorLibrary lib;
  host::GObjectPtr<IndicatorLibrary::Indicator> indicator;
  std::optional<IconFiles> icons;
  Setup setup;
  rules::RecordingStatus status;
  std::unique_ptr<HostPresence> hosts;
};

void run_action(TrayState& tray, std::string_view id) {
  const auto action = rules::menu_action(id);
  if (!action) return;
  const Actions& a = tray.setup.actions;
  const std::function<void()>* fn = nullptr;
  switch (*action) {
    case rules::TrayAction::Open: fn = &a.open; break;
    case rules::TrayAction::ToggleRecording: fn = &a.toggle; break;
    case rules::TrayAction::TogglePause: fn = &a.pause; break;
    case rules::TrayAction::AcceptMeeting: fn = &a.meeting; break;
    case rules::TrayAction::Quit: fn = &a.quit; break;
  }
  if (fn && *fn) (*fn)();
}

void on_item_activated(GtkMenuItem* item, gpointer data) {
  // The menu bridge delivers clicks on disabled items too.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  if (id) run_action(*static_cast<TrayState*>(data), id);
}

// A fresh menu for the entries; the "open" item is also the middle-click target.
GtkWidget* make_menu(TrayState& tray, const std::vector<rules::MenuEntry>& entries, GtkWidget*& open_item) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item =
        entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.is_separator()) {
      // The item frees its copy of the id when it goes.
      g_object_set_data_full(G_OBJECT(item), kItemKey, g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &tray);
      if (entry.id == rules::kOpenItem) open_item = item;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

void refresh(host::App& app, TrayState& tray, rules::RecordingStatus status) {
  tray.status = status;
  if (!tray.indicator) return;
  auto shell = app.states().get<rules::ShellState>();
  const rules::Labels labels = shell ? shell->labels() : rules::Labels{};
  const auto pending = tray.setup.pending_meeting ? tray.setup.pending_meeting() : std::nullopt;
  GtkWidget* open_item = nullptr;
  GtkWidget* menu = make_menu(tray, rules::build_menu(labels, status, pending), open_item);
  auto* indicator = tray.indicator.get();
  // The library looks for its middle-click target in each menu it is given and asserts
  // when the target sits in another one: it lets go of the old target first.
  tray.lib.set_middle_click_target(indicator, nullptr);
  tray.lib.set_menu(indicator, GTK_MENU(menu));
  if (open_item) tray.lib.set_middle_click_target(indicator, open_item);
  const std::string text = rules::tooltip(labels, status);
  if (tray.icons) tray.lib.set_icon(indicator, tray.icons->for_state(status).c_str(), text.c_str());
  // The indicator has no tooltip of its own; hosts show the title instead.
  tray.lib.set_title(indicator, text.c_str());
}

std::optional<rules::RgbaImage> window_icon(const host::App& app) {
  const auto& icon = app.config().default_window_icon;
  if (!icon || icon->width <= 0 || icon->height <= 0) return std::nullopt;
  rules::RgbaImage image{static_cast<std::uint32_t>(icon->width), static_cast<std::uint32_t>(icon->height),
                         std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end())};
  if (!image.well_formed()) return std::nullopt;
  return image;
}

host::GObjectPtr<IndicatorLibrary::Indicator> new_indicator(const TrayState& tray) {
  const std::string first_icon = tray.icons ? tray.icons->plain.string() : std::string();
  host::GObjectPtr<IndicatorLibrary::Indicator> indicator(
      tray.lib.create(kIndicatorId, first_icon.c_str(), IndicatorLibrary::kApplicationStatus));
  if (indicator) tray.lib.set_status(indicator.get(), IndicatorLibrary::kActive);
  return indicator;
}

// The indicator library registers its item with the watcher that is there when the
// indicator is made; with one that appears later it does so not always, and it never
// tries again after a refusal: a fresh indicator registers.
void remake_indicator(host::App& app, TrayState& tray) {
  // The old item goes first: the new one takes the same bus object.
  tray.indicator.reset();
  tray.indicator = new_indicator(tray);
  if (!tray.indicator) {
    log::warn(kTarget, "无法创建系统托盘:{}", "the indicator library made no indicator");
    return;
  }
  refresh(app, tray, tray.status);
}

std::expected<std::shared_ptr<TrayState>, std::string> create(host::App& app, Setup setup) {
  auto lib = load_indicator_library(setup.libraries);
  if (!lib) return std::unexpected(lib.error());
  auto tray = std::make_shared<TrayState>();
  tray->lib = *lib;
  tray->setup = std::move(setup);
  if (auto icon = window_icon(app)) {
    auto files = write_icon_files(icon_folder(app.config().identifier), *icon);
    if (!files) return std::unexpected(files.error());
    tray->icons = std::move(*files);
  }
  tray->indicator = new_indicator(*tray);
  if (!tray->indicator) return std::unexpected(std::string("the indicator library made no indicator"));
  tray->hosts = std::make_unique<HostPresence>([&app, weak = std::weak_ptr<TrayState>(tray)] {
    if (auto state = weak.lock(); state && state->indicator) remake_indicator(app, *state);
  });
  return tray;
}

}  // namespace

void build(host::App& app, Setup setup) {
  auto tray = create(app, std::move(setup));
  if (!tray) {
    log::warn(kTarget, "无法创建系统托盘:{}", tray.error());
    return;
  }
  refresh(app, **tray, std::nullopt);
  app.states().manage(*tray);
  if (auto shell = app.states().get<rules::ShellState>()) shell->mark_tray_ready();
}

void apply(host::App& app, rules::RecordingStatus status) {
  host::App::on_ui([&app, status] {
    if (auto tray = app.states().get<TrayState>()) refresh(app, *tray, status);
  });
}

rules::TrayPresence presence(host::App& app) {
  auto tray = app.states().get<TrayState>();
  return {.ready = tray != nullptr, .host_present = tray && tray->hosts->present()};
}

void await_host(host::App& app, std::function<void()> then) {
  auto tray = app.states().get<TrayState>();
  if (!tray) return then();
  tray->hosts->await_host(std::move(then));
}

}  // namespace ostrel::app::shell::tray
