// Whole-program test harness: the real executable in a private temporary home, on a
// private X display and (where single instance matters) a private session bus. Every
// process is started here and stopped by the pid it got (a client with the process group
// it leads), never by name. The bounds are generous: they only keep a broken run from
// hanging, on a loaded machine too.
//
//   Display display;                       // Xvfb + openbox
//   SessionBus bus;                        // dbus-daemon --session
//   AppProcess app(kE2eApp, {.display = &display, .bus = &bus,
//                            .config = R"({"mode":"bridge"})"});
//   auto done = app.wait_for_report("done");        // json::Value or none at the bound
//   auto line = app.wait_for_log("收到深链:");        // the whole log line
//   int status = app.launch_again({"ostrel://x"});  // a second launch's exit status
//   app.stop();                                      // SIGTERM, then SIGKILL at the bound;
//                                                    // returns once WebKit's processes ended
//
// Test pages report through the test build's command e2e_report(name, value), which
// logs "E2E <name> <json>" at INFO with the target "e2e"; e2e_config answers the
// `config` JSON given here, so one page can run several scenarios.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/write_protect.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::e2e {

using namespace std::chrono_literals;

// A child process started with posix_spawn; stopped by its pid.
class Child {
 public:
  // What stop() ends. A child whose helpers outlive it a moment (the client's WebKit
  // processes, still writing into its home) runs with them in a process group of its
  // own, and stop() returns once that group is empty. Servers stay in the test's group,
  // so a terminal's interrupt ends them, and a client whose display is gone ends too.
  enum class Scope { Process, Group };

  Child() = default;
  // Standard output and error go to `output` (or nowhere); other descriptors made
  // without close-on-exec are inherited.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output = {}, Scope scope = Scope::Process);
  ~Child() { stop(); }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_), scope_(other.scope_) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      status_ = other.status_;
      scope_ = other.scope_;
    }
    return *this;
  }

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal for a signalled end), or none at the bound.
  std::optional<int> wait(std::chrono::milliseconds bound);
  // SIGTERM, then SIGKILL when it has not ended within the bound; for Scope::Group, then
  // the same for what is left of its group, each step with the same bound.
  int stop(std::chrono::milliseconds bound = 5s);

 private:
  // Reaps the group's processes as they end; true once none is left.
  bool group_ended() const;
  void end_group(std::chrono::milliseconds bound) const;

  pid_t pid_ = -1;
  std::optional<int> status_;
  Scope scope_ = Scope::Process;
};

using ostrel::testing::TempDir;

class Display {
 public:
  // `screen` as Xvfb takes it: width x height x depth.
  explicit Display(const std::string& screen = "1600x1200x24");
  const std::string& name() const { return name_; }  // ":N"

 private:
  Child xvfb_;
  Child wm_;
  std::string name_;
};

class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }
  pid_t pid() const { return daemon_.pid(); }

 private:
  TempDir dir_;
  Child daemon_;
  std::string address_;
};

// dbus-monitor on a private bus: the oracle for the notifications the client sends.
class NotifyMonitor {
 public:
  // Starts the monitor, writing to `out`, and waits until it listens.
  NotifyMonitor(const SessionBus& bus, const std::filesystem::path& out);
  // How many string arguments of the Notify calls seen so far are exactly `text`.
  std::size_t count(const std::string& text) const;
  std::string text() const;

 private:
  std::filesystem::path out_;
  Child monitor_;
};

// The test build of the client, built with the test pages.
extern const char* const kE2eApp;

struct AppOptions {
  const Display* display = nullptr;
  const SessionBus* bus = nullptr;  // none: the app runs without a session bus
  std::string config = "{}";        // answered by e2e_config; "$HOME" stands for the home folder
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};
  // Files written before the start, by path relative to the home folder.
  std::map<std::string, std::string> files{};
  // Files only their owner may read or write (0600), such as a token file, by the same paths.
  std::map<std::string, std::string> private_files{};
  // Files then extended to a size with a hole (reads give zeros), by the same paths.
  std::map<std::string, std::uint64_t> sizes{};
  // Symbolic links made before the start: link path to target, both relative to the
  // home folder.
  std::map<std::string, std::string> symlinks{};
  // Of those, the ones made immutable before the start (even root cannot write them),
  // released when the AppProcess ends.
  std::vector<std::string> write_protected{};
};

// The home's files that make `browser` the handler of web addresses and `client` the
// handler of the app's deep links, as a user's desktop would have them.
std::map<std::string, std::string> browser_handoff_files(const std::string& browser, const std::string& client);

class AppProcess {
 public:
  AppProcess(std::filesystem::path executable, AppOptions options);

  pid_t pid() const { return process_.pid(); }
  const std::filesystem::path& home() const { return home_.path; }
  std::filesystem::path data_dir() const;
  std::filesystem::path log_file() const;
  std::string log_text() const;
  // What the process wrote to standard output and error.
  std::string output_text() const;

  std::optional<std::string> wait_for_log(std::string_view needle, std::chrono::milliseconds bound = 90s) const;
  std::optional<json::Value> wait_for_report(std::string_view name, std::chrono::milliseconds bound = 90s) const;
  // Every report of that name so far, in order.
  std::vector<json::Value> reports(std::string_view name) const;
  // Starts the same executable again with the same environment; its exit status.
  std::optional<int> launch_again(const std::vector<std::string>& args, std::chrono::milliseconds bound = 90s) const;
  // The same, with `extra` added to the environment (what a launcher hands a start).
  std::optional<int> launch_again_with(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& extra,
                                       std::chrono::milliseconds bound = 90s) const;
  // The X window of the main window and whether it is mapped (xwininfo).
  std::optional<bool> main_window_viewable() const;
  std::optional<int> wait_exit(std::chrono::milliseconds bound) { return process_.wait(bound); }
  // Ends the client and then what it started (Child::Scope::Group).
  int stop() { return process_.stop(); }
  // Stops the process (if it still runs) and starts the same executable again in the
  // same home, with `config` for e2e_config and `args` on its command line. The log
  // keeps the earlier run's lines: a later run reports under names of its own.
  void start_again(const std::string& config, const std::vector<std::string>& args = {});

 private:
  std::filesystem::path executable_;
  AppOptions options_;
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::vector<ostrel::testing::WriteProtected> protected_;  // released after the process ends
  Child process_;
};

// Runs a helper command to its end with the given environment; its standard output.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    std::chrono::milliseconds bound = 10s);

// The main window's X id: of the windows titled "Ostrel", the one at least 400 pixels
// wide (the floating widget is 360 wide, and the tray's status-icon fallback, where no
// tray host runs, is a 16 x 16 window of that title too).
std::optional<std::string> main_window_id(const std::map<std::string, std::string>& env);

// A screenshot's mean brightness and its spread (0 to 1).
struct Shot {
  double mean = 0;
  double deviation = 0;
};

// An image's brightness through ImageMagick; none when it cannot be read.
std::optional<Shot> measure_image(const std::filesystem::path& file);

// Saves a screenshot of a window ("root": the whole screen) as a PNG through ImageMagick
// and measures it; none when either tool failed.
std::optional<Shot> screenshot(const Display& display, const std::filesystem::path& file,
                               const std::string& window = "root");

// Polls `probe` every 20 ms until it returns true or the bound passes.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds bound);

}  // namespace ostrel::e2e
