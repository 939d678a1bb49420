// The webview application host: a GTK application with single-instance activation,
// windows with one web view each, the JavaScript bridge, the app and asset schemes,
// events, UI-thread hand-off and the shared-state registry. Only this library and the
// application see GTK; this header does not.
#pragma once

#include "ostrel/base/events.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/host/access.hpp"
#include "ostrel/host/assets.hpp"
#include "ostrel/host/bridge.hpp"
#include "ostrel/host/config.hpp"
#include "ostrel/host/dirs.hpp"
#include "ostrel/host/state.hpp"
#include "ostrel/host/view_listeners.hpp"

#include <chrono>
#include <filesystem>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::host {

// Origin of the embedded web application; calls are accepted only from its pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
// Local media: asset://localhost/<absolute file path, percent-encoded>.
inline constexpr std::string_view kAssetScheme = "asset";

// What the host runs with: the shell configuration and what the application context
// adds to it (the embedded assets, the access authority, the default window icon).
struct AppConfig : ShellConfig {
  const AssetTable* assets = nullptr;
  AccessAuthority authority;
  std::optional<Image> default_window_icon;
};

class App;

// Physical pixels (logical pixels times the window's scale factor).
struct PixelPoint {
  int x = 0;
  int y = 0;
};
struct PixelSize {
  int width = 0;
  int height = 0;
};

// One connected monitor in physical pixels, in the windowing system's order.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The rest must run on the UI thread.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Show, un-minimise, raise and focus, stamped with the X server's current time so a
  // focus-stealing guard of the window manager lets it through. Under Wayland the
  // compositor raises a window only for an activation token: the one a launcher gave
  // (a second launch's), else the one GTK asks for with the user's last click.
  virtual void present(std::string_view activation_token = {}) = 0;
  virtual void minimize() = 0;
  // As the window manager's close button: the close request goes through the
  // application's window hook, which may keep the window.
  virtual void request_close() = 0;
  virtual bool visible() const = 0;
  virtual bool minimized() const = 0;
  virtual bool maximized() const = 0;
  virtual bool fullscreen() const = 0;
  virtual bool focused() const = 0;
  virtual double scale_factor() const = 0;
  // The frame's top-left corner and the content area's size.
  virtual PixelPoint outer_position() const = 0;
  virtual PixelSize inner_size() const = 0;
  virtual void set_inner_size(PixelSize size) = 0;
  virtual void set_outer_position(PixelPoint position) = 0;
  // Logical pixels; none lifts the limit.
  virtual void set_size_limits(std::optional<PixelSize> min, std::optional<PixelSize> max) = 0;
  virtual void set_maximized(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual std::expected<void, std::string> set_user_agent(const std::string& agent) = 0;
  virtual std::string user_agent() const = 0;
  // Turns the developer extras on (they are off until then) and shows the inspector.
  virtual void open_devtools() = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Moved, Resized, FocusChanged, StateChanged };
  Kind kind;
  bool prevent_close = false;  // CloseRequested: set by the hook to keep the window open
  bool focused = false;        // FocusChanged: the new focus
};

// `activation_token`: what the second launch's launcher gave it to raise a window with,
// empty without one.
using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> argv, std::string cwd, std::string activation_token)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using EventListener = std::function<void(const json::Value& payload)>;
// UI thread: the page in window `label` has begun to listen for `event`, its first
// listener for it since the page loaded (a load, a reload, a new window).
using PageListenHook = std::function<void(std::string_view label, std::string_view event)>;
// Web addresses ("https://tenant.example/") whose origins, besides our own pages, our
// pages may open as popups; asked on the UI thread at each new-window request, so it
// answers at once.
using PopupOrigins = std::function<std::vector<std::string>()>;

class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const;
  // The XDG folders, or why they cannot be determined.
  const std::expected<AppDirs, std::string>& dirs() const;

  enum class Instance { Primary, SecondLaunch, NoBus };
  // Claims the per-user name on the session bus. A second launch forwards `argv`, the
  // working directory and its activation token to the running instance (each call
  // bounded) and must then exit with status 0; without a session bus this process is an ordinary instance.
  Instance claim_single_instance(const std::vector<std::string>& argv, SecondLaunchHandler on_second_launch);
  // Releases the bus name (so the next process can claim it) and replaces this process
  // with a new start of `program` (default: the running executable) with the same
  // arguments; no descriptor but 0 to 2 passes to it. Returns only on failure.
  std::string release_instance_and_exec(const std::filesystem::path& program = "/proc/self/exe");

  void set_command_handler(CommandHandler handler);
  void on_setup(SetupHook hook);
  void on_window_event(WindowEventHook hook);
  // So that a page which loaded late can be sent the state it has missed.
  void on_page_listen(PageListenHook hook);
  void allow_popups_from(PopupOrigins origins);
  StateRegistry& states();

  // Creates the configured windows, runs the setup hook, then maps the configured
  // windows that are visible (so the setup step can place them first), and runs the
  // event loop; returns
  // the exit status: 0 when the last window closed or exit() was asked, 101 when the
  // setup hook failed.
  int run(const std::vector<std::string>& argv);
  void exit(int status);

  // From any thread: to every web view that listens for the event, on the UI thread
  // (a failed delivery is ignored), and to the native listeners on the calling thread.
  void emit(std::string_view event, const json::Value& payload);
  void listen(std::string event, EventListener listener);
  // emit() as the sink that modules without a window are given.
  EventSink event_sink();

  // Like emit(), but to the web view of the window `label` only and to no native
  // listener. A window whose page is still loading gets it once the page has loaded,
  // when the page listens for it by then.
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload);

  // UI thread: the page in window `label` listens for `event` (through its bridge's
  // listen) until it removes the id or the window loads another page.
  ViewListeners::Id listen_in_view(std::string_view label, std::string_view event);
  void unlisten_in_view(std::string_view label, std::string_view event, ViewListeners::Id id);

  // UI thread only; null when there is no such window.
  Window* window(std::string_view label);
  // The text a call naming a window that does not exist is answered with.
  static std::string no_window_text(std::string_view label);
  // UI thread only: the connected monitors; empty when they cannot be listed.
  std::vector<Monitor> monitors() const;
  // UI thread only: opens a window at run time (one that the configuration does not
  // list); an existing window of the same label is returned instead.
  Window* open_window(const WindowSpec& spec);

  static bool on_ui_thread();
  // Posts work to the UI thread; false once the event loop has ended.
  static bool on_ui(std::function<void()> job);
  // Posts work to the UI thread and waits at most `bound` for its result. Never from
  // the UI thread itself (that would wait for itself): an error text then.
  template <class F>
  static auto call_on_ui(F&& job, std::chrono::milliseconds bound = std::chrono::seconds(10))
      -> std::expected<std::invoke_result_t<F>, std::string>;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

namespace detail {
std::string ui_wait_error(std::future_status status, std::chrono::milliseconds bound);
}

template <class F>
auto App::call_on_ui(F&& job, std::chrono::milliseconds bound) -> std::expected<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  if (on_ui_thread()) return std::unexpected(std::string("call_on_ui called from the UI thread"));
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  bool posted = on_ui([promise, job = std::forward<F>(job)]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      promise->set_value();
    } else {
      promise->set_value(job());
    }
  });
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  auto status = future.wait_for(bound);
  if (status != std::future_status::ready) return std::unexpected(detail::ui_wait_error(status, bound));
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the UI job was dropped before it answered"));
  }
}

}  // namespace ostrel::host
