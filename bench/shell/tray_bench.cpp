// The tray's `apply` in process, timed until the menu's "LayoutUpdated" signal reaches
// another connection on a private session bus, beside the indicator library's own menu
// swap (a fresh menu of six plain items set on a second indicator from the UI thread),
// which is the least any refresh of this tray costs. Run under Xvfb with a
// StatusNotifier watcher that the bench starts itself.
#include "harness.hpp"
#include "shell/tray.hpp"
#include "shell/tray_indicator.hpp"

#include "ostrel/host/app.hpp"
#include "ostrel/shell/shell_state.hpp"

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace tray = app::shell::tray;
constexpr int kRounds = 200;

// Counts "LayoutUpdated" per object path, on a connection of its own served by its own
// thread, so the signal has truly crossed the bus.
class LayoutWatch {
 public:
  explicit LayoutWatch(const std::string& address) {
    thread_ = std::thread([this, address] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      GError* error = nullptr;
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (!bus) {
        g_clear_error(&error);
        set_ready(false);
      } else {
        g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &LayoutWatch::on_signal, this, nullptr);
        loop_ = g_main_loop_new(context, FALSE);
        // The match rule is in place once a call made after it has come back.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        set_ready(true);
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_object_unref(bus);
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
  }
  ~LayoutWatch() {
    if (wait_ready() && loop_) g_main_loop_quit(loop_);
    thread_.join();
  }

  bool wait_ready() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_.has_value(); });
    return *ready_;
  }
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // When the count for `path` passed `seen`; none at the bound.
  std::optional<Clock::time_point> wait_past(const std::string& path, std::size_t seen,
                                             std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return counts_[path] > seen; })) return std::nullopt;
    return last_[path];
  }

 private:
  static void on_signal(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
                        gpointer self) {
    auto* watch = static_cast<LayoutWatch*>(self);
    std::lock_guard lock(watch->mutex_);
    ++watch->counts_[path];
    watch->last_[path] = Clock::now();
    watch->cv_.notify_all();
  }
  void set_ready(bool ok) {
    std::lock_guard lock(mutex_);
    ready_ = ok;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> ready_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, Clock::time_point> last_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The indicator library's paths for an indicator id.
std::string menu_path(const std::string& id) { return "/org/ayatana/NotificationItem/" + id + "/Menu"; }

// The reference: what the library does for any menu swap, with nothing of ours around it.
GtkWidget* plain_menu(int round) {
  GtkWidget* menu = gtk_menu_new();
  for (const char* text : {"Open", "", "Start", "Pause", "", "Quit"}) {
    GtkWidget* item = *text ? gtk_menu_item_new_with_label(text) : gtk_separator_menu_item_new();
    if (std::string_view(text) == "Pause") gtk_widget_set_sensitive(item, round % 2 == 0);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

struct Figures {
  std::vector<double> ours, reference;
  std::string failure;
};

// Runs on a thread of its own while the application's loop runs.
Figures measure(host::App& app, LayoutWatch& watch) {
  Figures out;
  auto lib = tray::load_indicator_library(tray::default_library_names());
  if (!lib) return {{}, {}, lib.error()};
  auto reference = host::App::call_on_ui([&] {
    auto* indicator = lib->create("ostrel_bench_ref", "", tray::IndicatorLibrary::kApplicationStatus);
    if (indicator) lib->set_status(indicator, tray::IndicatorLibrary::kActive);
    return indicator;
  });
  if (!reference || !*reference) return {{}, {}, "the reference indicator was not made"};
  const std::string ours_path = menu_path("ostrel"), reference_path = menu_path("ostrel_bench_ref");
  const shell::RecordingStatus states[] = {shell::SessionState::Recording, shell::SessionState::Paused, std::nullopt};
  // The first swaps export the menus; they are not counted.
  for (int round = -3; round < kRounds; ++round) {
    std::size_t seen = watch.count(ours_path);
    auto start = Clock::now();
    tray::apply(app, states[(round + 3) % 3]);
    auto at = watch.wait_past(ours_path, seen, 5s);
    if (!at) return {{}, {}, "no LayoutUpdated after apply"};
    if (round >= 0) out.ours.push_back(ms(*at - start));

    seen = watch.count(reference_path);
    start = Clock::now();
    host::App::on_ui([&lib, indicator = *reference, round] { lib->set_menu(indicator, GTK_MENU(plain_menu(round))); });
    at = watch.wait_past(reference_path, seen, 5s);
    if (!at) return {{}, {}, "no LayoutUpdated after the library's menu swap"};
    if (round >= 0) out.reference.push_back(ms(*at - start));
  }
  return out;
}

void BM_TrayApplyToLayoutUpdated(benchmark::State& state) {
  e2e::Display display;
  e2e::SessionBus bus;
  e2e::TempDir home;
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("HOME", home.path.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  e2e::Child watcher(
      {"status-notifier-watcher"},
      {{"PATH", std::getenv("PATH")}, {"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  LayoutWatch watch(bus.address());
  if (!watch.wait_ready()) return state.SkipWithError("no connection to the private bus");

  static const std::vector<unsigned char> pixels(32 * 32 * 4, 0x80);
  for (auto _ : state) {
    host::AppConfig config;
    config.identifier = "app.ostrel.bench";
    config.product_name = "Ostrel";
    config.version = "1.0.0";
    config.default_window_icon = host::Image{pixels, 32, 32};
    host::App app(config);
    app.states().manage(std::make_shared<shell::ShellState>());
    Figures figures;
    std::thread runner;
    app.on_setup([&](host::App& a) -> std::expected<void, std::string> {
      // No window keeps this application alive: hold it until the figures are in.
      g_application_hold(g_application_get_default());
      tray::Setup setup;
      setup.libraries = tray::default_library_names();
      tray::build(a, std::move(setup));
      runner = std::thread([&] {
        figures = measure(a, watch);
        a.exit(0);
      });
      return {};
    });
    app.run({"tray_bench"});
    if (runner.joinable()) runner.join();
    if (!figures.failure.empty()) return state.SkipWithError(figures.failure.c_str());
    state.counters["apply_to_layout_updated_ms"] = median(figures.ours);
    state.counters["library_menu_swap_ms"] = median(figures.reference);
    state.counters["apply_vs_library"] = median(figures.ours) / median(figures.reference);
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_TrayApplyToLayoutUpdated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::bench

BENCHMARK_MAIN();
