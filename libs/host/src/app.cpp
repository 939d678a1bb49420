/*
 * Runs the application behind the `App` handle, whose state all sits in `Impl`. The constructor
 * derives folders, asset scope and development origin from the configuration; `run` then starts
 * GTK, whose activation registers the schemes, creates the windows hidden, runs the setup hook and
 * only then maps them. Events go to native listeners on the emitting thread and to pages through
 * `on_ui`. The window map and the view listeners have no lock, whereas the native listeners have
 * their own.
 */
#include "ostrel/host/app.hpp"

#include "app_impl.hpp"
#include "notify_name.hpp"
#include "ostrel/host/file_dialog.hpp"
#include "ostrel/host/navigation.hpp"
#include "session_bus.hpp"
#include "ui_thread.hpp"
#include "web_window.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {
namespace {

// Bounds both the claim of the single instance and its release.
constexpr auto kBusBound = std::chrono::seconds(5);

// The pages' navigator.languages follow the desktop's languages (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG); WebKit would otherwise report en-US alone.
void follow_desktop_languages() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string_view text(*name);
    // GLib lists variants of each locale: "de_DE.UTF-8" also yields "de_DE" and "de". Those with a
    // codeset or modifier are not language tags, and "C" always ends the list.
    if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos) continue;
    names.emplace_back(text);
  }
  // Under a plain C locale nothing is left, and WebKit keeps its own default.
  if (names.empty()) return;
  std::vector<const gchar*> list;
  // The pointers are taken once `names` is complete, since growing that vector could move the
  // strings they point into.
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
}

}  // namespace

void App::Impl::create_window(const WindowSpec& spec) {
  // A label already in the map has its window replaced: the new one is built first, then the old
  // one is destroyed. `open_window` checks the label beforehand to avoid this.
  windows.insert_or_assign(spec.label, std::make_unique<WebWindow>(this, spec));
}

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  // Everything below reads `impl_->config`, because the parameter is empty-handed after the move.
  impl_->config = std::move(config);
  impl_->dirs = app_dirs(impl_->config.identifier, [](const char* name) { return std::getenv(name); });
  // When the folders cannot be resolved the scope stays default-constructed, and the error remains
  // readable through `dirs`.
  if (impl_->dirs) impl_->scope = AssetScope(impl_->config.security.asset_scope, impl_->dirs->data);
  if (impl_->config.build.use_dev_server) impl_->dev_origin = origin_of(impl_->config.build.dev_url);
  mark_ui_thread();
}

// Defined here because destroying `impl_` needs the complete `Impl`, which the public header only
// declares.
App::~App() = default;

const AppConfig& App::config() const { return impl_->config; }
const std::expected<AppDirs, std::string>& App::dirs() const { return impl_->dirs; }
StateRegistry& App::states() { return impl_->states; }
void App::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void App::on_setup(SetupHook hook) { impl_->setup = std::move(hook); }
void App::on_window_event(WindowEventHook hook) { impl_->window_hook = std::move(hook); }
void App::on_page_listen(PageListenHook hook) { impl_->page_listen = std::move(hook); }
void App::allow_popups_from(PopupOrigins origins) { impl_->popup_origins = std::move(origins); }

App::Instance App::claim_single_instance(const std::vector<std::string>& argv, SecondLaunchHandler on_second_launch) {
  // Stored before the claim, as the callback given to the claim reads it from `Impl` when another
  // launch arrives.
  impl_->on_second_launch = std::move(on_second_launch);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  auto outcome = impl_->instance.claim(
      impl_->config.identifier, argv, ec ? "" : cwd,
      [impl = impl_.get()](std::vector<std::string> args, std::string dir, std::string token) {
        if (impl->on_second_launch)
          impl->on_second_launch(*impl->self, std::move(args), std::move(dir), std::move(token));
      },
      kBusBound);
  switch (outcome) {
    case SingleInstance::Outcome::Primary: return Instance::Primary;
    case SingleInstance::Outcome::SecondLaunch: return Instance::SecondLaunch;
    case SingleInstance::Outcome::NoBus: return Instance::NoBus;
    // A bus that hangs is given up for the whole process and then reported like a missing one, so
    // callers have one case to handle.
    case SingleInstance::Outcome::BusHung: give_up_session_bus(); return Instance::NoBus;
  }
  return Instance::NoBus;
}

std::string App::release_instance_and_exec(const std::filesystem::path& program) {
  // Released before the exec so that the new start can claim the instance itself. The arguments
  // are those `run` stored, so `run` must have been called first.
  impl_->instance.release(kBusBound);
  std::vector<char*> args;
  for (auto& a : impl_->argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Libraries open descriptors without close-on-exec (sockets, pipes, inotify); none
  // of them means anything to the new start.
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), args.data());
  // Reached only when `execv` fails. The descriptors were marked close-on-exec rather than closed,
  // so this process still has them, but its instance claim is already released.
  return std::string("cannot start the executable again: ") + std::strerror(errno);
}

int App::run(const std::vector<std::string>& argv) {
  impl_->argv = argv;
  mark_ui_thread();
  // Not g_set_application_name: GDK would give its hidden leader window that name,
  // and window searches by title would find it beside the main window.
  set_notification_app_name(impl_->config.product_name);
  set_dialog_application_name(impl_->config.product_name);
  // One name for the desktop to match windows, desktop entry and icon by: the X11
  // WM_CLASS comes from the program name and class, the Wayland app_id from the
  // application id. One instance per user is our own claim of that name on the bus, so
  // GApplication must not try to own it as well.
  g_set_prgname(impl_->config.identifier.c_str());
  impl_->gtk = gtk_application_new(impl_->config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl_->gtk, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     // GTK's start set the class from the program name, capitalised.
                     gdk_set_program_class(impl->config.identifier.c_str());
                     follow_desktop_languages();
                     register_app_scheme(*impl);
                     register_asset_scheme(*impl);
                     start_media_server(*impl);
                     // Mapped only after the setup step, which may move and size them first.
                     std::vector<std::string> to_map;
                     // `spec` is a copy: clearing `visible` creates the window hidden without
                     // changing the configuration.
                     for (auto spec : impl->config.windows) {
                       if (!spec.create) continue;
                       if (spec.visible) to_map.push_back(spec.label);
                       spec.visible = false;
                       impl->create_window(spec);
                     }
                     if (impl->setup) {
                       // A failed setup quits with status 101 and returns before any window from
                       // the list is mapped.
                       if (auto done = impl->setup(*impl->self); !done) {
                         std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                                      done.error().c_str());
                         impl->exit_status = 101;
                         g_application_quit(G_APPLICATION(impl->gtk));
                         return;
                       }
                     }
                     // Windows are looked up again by label because the setup hook may have
                     // changed the map.
                     for (const auto& label : to_map)
                       if (auto it = impl->windows.find(label); it != impl->windows.end()) it->second->map();
                   }),
                   impl_.get());
  // GApplication gets no arguments; the real ones stay in `impl_->argv`.
  int status = g_application_run(G_APPLICATION(impl_->gtk), 0, nullptr);
  stop_accepting_ui_jobs();
  // A status set by `exit` or by the failed setup takes precedence over GLib's.
  return impl_->exit_status.value_or(status);
}

void App::exit(int status) {
  on_ui([impl = impl_.get(), status] {
    impl->exit_status = status;
    g_application_quit(G_APPLICATION(impl->gtk));
  });
}

void App::emit(std::string_view event, const json::Value& payload) {
  std::vector<EventListener> matching;
  {
    std::lock_guard guard(impl_->listeners_lock);
    auto [first, last] = impl_->listeners.equal_range(event);
    // Listeners are copied under the lock and called outside it, so one may itself call `listen`
    // or `emit` without deadlocking on the mutex.
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (const auto& listener : matching) listener(payload);
  // The script is built here, once for all windows, so the job keeps no reference to `payload` or
  // to the caller's `event` text.
  on_ui([impl = impl_.get(), event = std::string(event), script = event_script(event, payload)] {
    for (auto& [label, window] : impl->windows)
      if (impl->view_listeners.listens(label, event)) window->evaluate(script);
  });
}

void App::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  // Native listeners are not called, and an unknown label drops the event silently. The window's
  // `deliver` gets the event name too, as the counterpart of `deliver_held` in `listen_in_view`.
  on_ui([impl = impl_.get(), label = std::string(label), event = std::string(event),
         script = event_script(event, payload)] {
    if (auto it = impl->windows.find(label); it != impl->windows.end()) it->second->deliver(event, script);
  });
}

ViewListeners::Id App::listen_in_view(std::string_view label, std::string_view event) {
  // Asked before `add`, which would make the answer true. Only a view's first listener for an
  // event triggers the hook and the held events, and both come after it is registered.
  const bool first = !impl_->view_listeners.listens(label, event);
  const auto id = impl_->view_listeners.add(label, event);
  if (first && impl_->page_listen) impl_->page_listen(label, event);
  if (auto it = impl_->windows.find(label); first && it != impl_->windows.end()) it->second->deliver_held(event);
  return id;
}

void App::unlisten_in_view(std::string_view label, std::string_view event, ViewListeners::Id id) {
  impl_->view_listeners.remove(label, event, id);
}

std::vector<Monitor> App::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK reports logical pixels: a 1920x1080 area at scale 2 becomes 3840x2160 physical ones.
    out.push_back(
        {area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)});
  }
  return out;
}

void App::listen(std::string event, EventListener listener) {
  std::lock_guard guard(impl_->listeners_lock);
  // Several listeners may share an event; the multimap keeps them in the order they were added.
  impl_->listeners.emplace(std::move(event), std::move(listener));
}

EventSink App::event_sink() {
  // The sink holds a bare `this`, so the application must outlive it.
  return [this](const std::string& event, const json::Value& payload) { emit(event, payload); };
}

Window* App::open_window(const WindowSpec& spec) {
  // An open window with this label is returned as it is and the new `spec` is ignored. The pointer
  // belongs to the window map.
  if (Window* existing = window(spec.label)) return existing;
  impl_->create_window(spec);
  return window(spec.label);
}

Window* App::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::string App::no_window_text(std::string_view label) { return "no window labelled " + std::string(label); }

}  // namespace ostrel::host
