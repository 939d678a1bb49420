#include "test_commands.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "shell/tray_indicator.hpp"
#include "test_ca.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ostrel::e2e {
namespace {

// The names reported so far, from every window: one window's script can wait for
// another's (sync commands, so on the UI thread only).
std::set<std::string>& reported() {
  static std::set<std::string> names;
  return names;
}

void e2e_report(const std::string& name, const json::Value& value) {
  reported().insert(name);
  log::info("e2e", "E2E {} {}", name, value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

bool e2e_reported(const std::string& name) { return reported().contains(name); }

CommandResult<json::Value> e2e_config() {
  const char* text = std::getenv("OSTREL_E2E_CONFIG");
  auto config = json::parse_strict(text ? text : "{}");
  if (!config) return std::unexpected(CommandError{"e2e.config", config.error().message});
  return *config;
}

// When the benchmark's no-op calls arrive. The page sends each call as soon as the one
// before has settled, so the time between two arrivals of one command with no other
// call between them is one whole round trip, per call and with a fine clock (the
// page's is coarse).
class RoundTrips {
 public:
  void arrived(const std::string& command) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (command == last_)
      intervals_us_[command].push_back(std::chrono::duration<double, std::micro>(now - last_at_).count());
    last_ = command;
    last_at_ = now;
  }
  // p50, p99 and the mean of each command's round trips, in microseconds.
  json::Value summary() {
    std::lock_guard lock(mutex_);
    json::Value out = json::Value::object();
    for (auto& [command, samples] : intervals_us_) {
      std::ranges::sort(samples);
      auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
      };
      double total = 0;
      for (double s : samples) total += s;
      out[command] = {
          {"p50_us", at(0.5)}, {"p99_us", at(0.99)}, {"mean_us", total / samples.size()}, {"calls", samples.size()}};
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::string last_;
  std::chrono::steady_clock::time_point last_at_;
  std::map<std::string, std::vector<double>> intervals_us_;
};

RoundTrips& round_trips() {
  static RoundTrips trips;
  return trips;
}

void sync_noop() { round_trips().arrived("sync"); }
void pool_noop() { round_trips().arrived("pool"); }
json::Value bench_round_trips() { return round_trips().summary(); }

// Restarts the process once: the restarted process finds the marker and declines.
// Holds the recording's start-and-stop transition for `ms` on a thread of its own, as a
// start or stop that hangs would; answers once it is held.
void e2e_hold_recording_transition(host::App& app, int ms) {
  auto state = app.states().get<recorder::RecordingState>();
  if (!state) return;
  auto held = std::make_shared<std::promise<void>>();
  auto answered = held->get_future();
  std::thread([state, held, ms] {
    auto guard = state->begin_transition();
    held->set_value();
    if (guard) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }).detach();
  answered.wait();
}

CommandResult<void> e2e_restart(host::App& app) {
  constexpr const char* kMarker = "OSTREL_E2E_RESTARTED";
  if (std::getenv(kMarker)) return std::unexpected(CommandError{"e2e.restarted", "restarted already"});
  setenv(kMarker, "1", 1);
  return std::unexpected(CommandError{"e2e.restart", app.release_instance_and_exec()});
}

// Opens a run-time window with the given label and page, as the desktop shell opens its
// widget: none of the configured window's settings apply to it.
CommandResult<void> e2e_open_window(host::App& app, const std::string& label, const std::string& url) {
  host::WindowSpec spec;
  spec.label = label;
  spec.url = url;
  spec.title = "Ostrel " + label;
  spec.width = 360;
  spec.height = 240;
  if (!app.open_window(spec)) return std::unexpected(CommandError{"e2e.window", "the window did not open"});
  return {};
}

// Resizes a window as its user would by dragging its edge (nothing in the page may).
CommandResult<void> e2e_set_inner_size(host::App& app, const std::string& label, int width, int height) {
  host::Window* window = app.window(label);
  if (!window) return std::unexpected(CommandError{"e2e.window", "no window " + label});
  window->set_inner_size({width, height});
  return {};
}

}  // namespace

void updater_config_from_environment(updater::Config& config) {
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_ENDPOINT")) config.endpoints = v;
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_PUBKEY")) config.pubkey = v;
  if (const char* v = std::getenv("OSTREL_TEST_CA_FILE")) config.ca_file_for_tests = v;
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_KIND")) config.kind = updater::package_kind_named(v);
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_IDLE_MS")) {
    config.timeouts.connect = config.timeouts.idle = std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  }
}

void trust_test_ca_from_environment() {
  if (const char* v = std::getenv("OSTREL_TEST_CA_FILE")) app::test_ca::trust(v);
}

std::vector<std::string> tray_libraries_from_environment() {
  if (const char* v = std::getenv("OSTREL_TEST_TRAY_LIBRARY")) return {v};
  return app::shell::tray::default_library_names();
}

void register_test_commands(app::CommandTable& table) {
  using app::bind;
  using app::req;
  table.sync("e2e_report", bind(e2e_report, req<std::string>("name"), req<json::Value>("value")));
  table.sync("e2e_reported", bind(e2e_reported, req<std::string>("name")));
  table.sync("e2e_config", bind(e2e_config));
  table.sync("e2e_restart", bind(e2e_restart, app::app_handle));
  table.pool("e2e_hold_recording_transition", bind(e2e_hold_recording_transition, app::app_handle, req<int>("ms")));
  table.sync("bench_sync_noop", bind(sync_noop));
  table.pool("bench_pool_noop", bind(pool_noop));
  table.sync("bench_round_trips", bind(bench_round_trips));
  table.sync("e2e_set_inner_size", bind(e2e_set_inner_size, app::app_handle, req<std::string>("label"),
                                        req<int>("width"), req<int>("height")));
  table.sync("e2e_open_window",
             bind(e2e_open_window, app::app_handle, req<std::string>("label"), req<std::string>("url")));
}

}  // namespace ostrel::e2e
