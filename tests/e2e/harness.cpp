/*
 * Runs the client and its servers as child processes and watches them from outside, through exit
 * statuses, pipes, files and command-line X tools. Child spawns and ends them; the display, bus,
 * monitor and client classes own Child members and learn of progress by polling with eventually or
 * by reading a line from a pipe. A client's home folder and environment are complete before its
 * first spawn, and the environment is kept for later launches. A display or bus has to exist
 * before the client that uses it, because its name or address is copied into that environment.
 */
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

// Child passes its map as the whole environment, so a desktop's own DISPLAY or bus address does
// not leak into a test. An unset variable is left out, not set to empty.
std::map<std::string, std::string> base_env() {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "LANG", "LC_ALL"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

// The configuration with "$HOME" standing for the home folder.
std::string with_home(std::string config, const stdfs::path& home) {
  for (auto at = config.find("$HOME"); at != std::string::npos; at = config.find("$HOME", at))
    config.replace(at, 5, home.string());
  return config;
}

// Gives the text before the first newline. At end of file or at the bound it gives what has
// arrived so far, so callers take an empty result as a failed start.
std::string read_line_from(int fd, std::chrono::milliseconds bound) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Without this a silent server would block read() past the deadline.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    auto n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return out;
      out += c;
    } else if (n == 0) {
      // End of file means that no write end is open any more: the caller closed its own, so a
      // server that dies ends the wait early.
      break;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return out;
}

}  // namespace

// The probe runs before the clock is checked, so it runs at least once, even with a bound of zero,
// and once more after the last sleep. A slow probe is not interrupted and can stretch the wait.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const stdfs::path& output, Scope scope)
    : scope_(scope) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only once env_text is full: a growing vector moves its strings, and short
  // ones keep their characters inside the object.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = output.empty() ? "/dev/null" : output.string();
  // Appending lets a client started again in the same home add to its earlier output instead of
  // erasing it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the opening of descriptor 1, which it copies, so both streams share one file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (scope == Scope::Group) {
    // What the child leaves behind comes to this process to be reaped, not to init,
    // which may reap it late: its group then empties as its members end.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a subreaper");
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's own pid the group id, which is why -pid_ addresses the group later.
    // It is set at the spawn, so helpers are born inside the group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  // The error is the return value, not errno. Both spawn objects are destroyed before it is
  // checked, so the throw leaves nothing behind.
  int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

// A process can be reaped only once, so its status is kept and later calls answer from it, even
// after stop().
std::optional<int> Child::wait(std::chrono::milliseconds bound) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  eventually(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        }
        return false;
      },
      bound);
  return status_;
}

// Gives -1 when there is no process, so also on a second call. Callers that need the pid
// afterwards must copy it first.
int Child::stop(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  // Once the child is reaped its pid may belong to another process, so it is not signalled again.
  if (!status_) {
    ::kill(pid_, SIGTERM);
    if (!wait(bound)) {
      ::kill(pid_, SIGKILL);
      wait(bound);
    }
  }
  // Runs even if the child ended by itself, since its helpers may still be alive. It comes after
  // wait(), because group_ended() would otherwise reap the child and lose its status.
  if (scope_ == Scope::Group) end_group(bound);
  pid_ = -1;
  return status_.value_or(-1);
}

bool Child::group_ended() const {
  // Zombies still count as members for kill(), so the group would never look empty without reaping
  // them first.
  while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {}
  return ::kill(-pid_, 0) != 0 && errno == ESRCH;
}

// Each signal is preceded by a full wait, which lets helpers finish by themselves. With a bound of
// 300 ms, SIGTERM goes out after about 300 ms, SIGKILL after 600, and the call returns by about
// 900.
void Child::end_group(std::chrono::milliseconds bound) const {
  for (int signal : {SIGTERM, SIGKILL}) {
    if (eventually([&] { return group_ended(); }, bound)) return;
    ::kill(-pid_, signal);
  }
  eventually([&] { return group_ended(); }, bound);
}

Display::Display(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Xvfb picks a free display number and writes it to the descriptor it inherits, so parallel runs
  // do not collide.
  xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, base_env());
  ::close(fds[1]);
  auto number = read_line_from(fds[0], 60s);
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
  auto env = base_env();
  env["DISPLAY"] = name_;
  wm_ = Child({"openbox"}, env);
  // A window manager is running once it has set its check window on the root.
  eventually(
      [&] {
        auto out = run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 2s);
        return out && out->find("window id") != std::string::npos;
      },
      10s);
}

SessionBus::SessionBus() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  auto env = base_env();
  env["HOME"] = dir_.path.string();
  // Without forking, the daemon keeps the pid that Child holds, so stopping that pid ends it.
  daemon_ =
      Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])}, env);
  ::close(fds[1]);
  address_ = read_line_from(fds[0], 20s);
  ::close(fds[0]);
  // The throw still stops the daemon, since daemon_ is already a complete member.
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

NotifyMonitor::NotifyMonitor(const SessionBus& bus, const stdfs::path& out)
    : out_(out),
      monitor_({"dbus-monitor", "--address", bus.address(),
                "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
               base_env(), out) {
  // A notification sent before the monitor is connected would be missed, so construction waits for
  // this text in its output.
  if (!eventually([&] { return text().find("NameAcquired") != std::string::npos; }, 10s))
    throw std::runtime_error("dbus-monitor did not start");
}

std::string NotifyMonitor::text() const { return fs::read_file(out_).value_or(""); }

std::size_t NotifyMonitor::count(const std::string& needle) const {
  // The quotes make the match exact: "Hi" does not count "Hi there". Arguments are counted, not
  // calls, so a call with the same title and body counts twice.
  const std::string all = text(), quoted = "string \"" + needle + "\"";
  std::size_t n = 0;
  for (auto at = all.find(quoted); at != std::string::npos; at = all.find(quoted, at + quoted.size())) ++n;
  return n;
}

AppProcess::AppProcess(stdfs::path executable, AppOptions options)
    : executable_(std::move(executable)), options_(std::move(options)) {
  env_ = base_env();
  const auto& home = home_.path;
  stdfs::create_directories(home / "runtime");
  stdfs::permissions(home / "runtime", stdfs::perms::owner_all);
  env_["HOME"] = home.string();
  env_["XDG_DATA_HOME"] = (home / "data").string();
  env_["XDG_CONFIG_HOME"] = (home / "config").string();
  env_["XDG_CACHE_HOME"] = (home / "cache").string();
  env_["XDG_RUNTIME_DIR"] = (home / "runtime").string();
  env_["NO_AT_BRIDGE"] = "1";
  env_["OSTREL_E2E_CONFIG"] = with_home(options_.config, home);
  // Without a bus the address names a socket that is not created here, so a connection fails
  // instead of falling back to the desktop's bus.
  env_["DBUS_SESSION_BUS_ADDRESS"] = options_.bus ? options_.bus->address() : "unix:path=" + (home / "no-bus").string();
  if (options_.display) env_["DISPLAY"] = options_.display->name();
  // Applied last, so a test can override any variable set above.
  for (const auto& [k, v] : options_.env) env_[k] = v;
  for (const auto& [relative, content] : options_.files) {
    stdfs::create_directories((home / relative).parent_path());
    if (!fs::write_atomic(home / relative, content)) throw std::runtime_error("cannot write " + relative);
  }
  for (const auto& [relative, content] : options_.private_files) {
    stdfs::create_directories((home / relative).parent_path());
    if (!fs::write_atomic(home / relative, content, 0600)) throw std::runtime_error("cannot write " + relative);
  }
  // resize_file throws for a missing file, so each of these paths must already have been written
  // above.
  for (const auto& [relative, size] : options_.sizes) stdfs::resize_file(home / relative, size);
  for (const auto& [link, target] : options_.symlinks) {
    stdfs::create_directories((home / link).parent_path());
    stdfs::create_symlink(home / target, home / link);
  }
  // Protection comes last, as the steps above could not change a protected file.
  for (const auto& relative : options_.write_protected) {
    protected_.emplace_back(home / relative);
    if (!protected_.back().failure().empty()) throw std::runtime_error(protected_.back().failure());
  }
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  process_ = Child(argv, env_, home / "output.log", Child::Scope::Group);
}

void AppProcess::start_again(const std::string& config, const std::vector<std::string>& args) {
  // The assignment below would also stop the old client, but only after the new one had been
  // spawned beside it in the same home.
  process_.stop();
  // Changes the kept environment, so later second launches get this configuration too.
  env_["OSTREL_E2E_CONFIG"] = with_home(config, home_.path);
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = Child(argv, env_, home_.path / "output.log", Child::Scope::Group);
}

stdfs::path AppProcess::data_dir() const { return home_.path / "data" / "app.ostrel.client"; }
stdfs::path AppProcess::log_file() const { return data_dir() / "logs" / "Ostrel.log"; }

std::string AppProcess::log_text() const { return fs::read_file(log_file()).value_or(""); }
std::string AppProcess::output_text() const { return fs::read_file(home_.path / "output.log").value_or(""); }

// Searches the log from its beginning at each poll and gives the first match, so lines from before
// the call or from an earlier run count.
std::optional<std::string> AppProcess::wait_for_log(std::string_view needle, std::chrono::milliseconds bound) const {
  std::optional<std::string> line;
  eventually(
      [&] {
        auto text = log_text();
        auto at = text.find(needle);
        if (at == std::string::npos) return false;
        // In "a\nbc d\n" the needle "c" is at 3: the newline before it is at 1, so the line starts
        // at 2, ends at 6 and reads "bc d".
        auto start = text.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        auto end = text.find('\n', at);
        if (end == std::string::npos) return false;  // wait for the whole line
        line = text.substr(start, end - start);
        return true;
      },
      bound);
  return line;
}

std::optional<json::Value> AppProcess::wait_for_report(std::string_view name, std::chrono::milliseconds bound) const {
  // The trailing space keeps "done" from matching a report named "done2". A report that is not
  // valid JSON gives none at once, without waiting for another.
  auto line = wait_for_log("[e2e][INFO] E2E " + std::string(name) + " ", bound);
  if (!line) return std::nullopt;
  auto marker = "E2E " + std::string(name) + " ";
  auto value = json::parse_strict(line->substr(line->find(marker) + marker.size()));
  if (!value) return std::nullopt;
  return *value;
}

// Lines whose JSON does not parse are skipped, and an unfinished last line is judged the same way.
std::vector<json::Value> AppProcess::reports(std::string_view name) const {
  std::vector<json::Value> out;
  std::istringstream lines(log_text());
  const std::string marker = "[e2e][INFO] E2E " + std::string(name) + " ";
  for (std::string line; std::getline(lines, line);)
    if (auto at = line.find(marker); at != std::string::npos)
      if (auto value = json::parse_strict(line.substr(at + marker.size()))) out.push_back(*value);
  return out;
}

std::optional<int> AppProcess::launch_again(const std::vector<std::string>& args,
                                            std::chrono::milliseconds bound) const {
  return launch_again_with(args, {}, bound);
}

std::optional<int> AppProcess::launch_again_with(const std::vector<std::string>& args,
                                                 const std::map<std::string, std::string>& extra,
                                                 std::chrono::milliseconds bound) const {
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = env_;
  for (const auto& [name, value] : extra) env[name] = value;
  // A separate output file keeps output_text() to the first client.
  Child second(argv, env, home_.path / "second-launch.log", Child::Scope::Group);
  auto status = second.wait(bound);
  // Ends a launch that overran its bound, and any helpers. The status was taken before, so such a
  // launch still reports none.
  second.stop();
  return status;
}

std::optional<std::string> main_window_id(const std::map<std::string, std::string>& env) {
  auto found = run_tool({"xdotool", "search", "--name", "^Ostrel$"}, env, 5s);
  if (!found) return std::nullopt;
  std::istringstream ids(*found);
  for (std::string id; std::getline(ids, id);) {
    auto info = run_tool({"xwininfo", "-id", id}, env, 5s);
    if (!info) continue;
    auto at = info->find("Width: ");
    // The number starts 7 characters on, after "Width: ": 1280 is accepted, 360 is passed over.
    if (at != std::string::npos && std::atoi(info->c_str() + at + 7) >= 400) return id;
  }
  return std::nullopt;
}

std::optional<Shot> screenshot(const Display& display, const std::filesystem::path& file, const std::string& window) {
  std::filesystem::create_directories(file.parent_path());
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  if (!run_tool({"/usr/bin/import", "-window", window, file.string()}, env, 60s)) return std::nullopt;
  return measure_image(file);
}

std::optional<Shot> measure_image(const std::filesystem::path& file) {
  // A picture of one flat colour has a deviation of 0, so a blank window shows up as a value near
  // it.
  auto measured = run_tool({"/usr/bin/convert", file.string(), "-colorspace", "Gray", "-format",
                            "%[fx:mean] %[fx:standard_deviation]", "info:"},
                           {}, 60s);
  if (!measured) return std::nullopt;
  Shot shot;
  std::istringstream in(*measured);
  if (!(in >> shot.mean >> shot.deviation)) return std::nullopt;
  return shot;
}

// None means that no window was found or its state could not be read; false means that it exists
// but is not viewable.
std::optional<bool> AppProcess::main_window_viewable() const {
  auto id = main_window_id(env_);
  if (!id) return std::nullopt;
  auto out = run_tool({"xwininfo", "-id", *id}, env_, 5s);
  if (!out || out->find("Map State:") == std::string::npos) return std::nullopt;
  return out->find("IsViewable") != std::string::npos;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    std::chrono::milliseconds bound) {
  std::vector<process::EnvChange> changes;
  for (const auto& [name, value] : env) changes.push_back({name, value});
  auto result = process::run({.program = argv.at(0),
                              .args = {argv.begin() + 1, argv.end()},
                              .env = std::move(changes),
                              .deadline = bound,
                              .out = process::Capture::last(100'000, 4u << 20),
                              .err = process::Capture::none()});
  // Output that was cut counts as failure, so callers never search a partial text. The exit status
  // is not checked here.
  if (!result || result->end == process::Result::End::TimedOut || result->out_cut) return std::nullopt;
  std::string out;
  // Each line gets a newline, even the last, so a caller can match "= 42\n" without also matching
  // 421.
  for (const auto& line : result->out) out += line + "\n";
  return out;
}

// The keys fit AppOptions::files: data and config are the folders AppProcess sets as XDG_DATA_HOME
// and XDG_CONFIG_HOME. The names in mimeapps.list must equal the desktop files' names.
std::map<std::string, std::string> browser_handoff_files(const std::string& browser, const std::string& client) {
  return {
      {"data/applications/ostrel-e2e-browser.desktop",
       "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser +
           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"},
      {"data/applications/ostrel-e2e-client.desktop",
       "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=" + client + " %u\nMimeType=x-scheme-handler/ostrel;\n"},
      {"config/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/http=ostrel-e2e-browser.desktop\n"
       "x-scheme-handler/https=ostrel-e2e-browser.desktop\nx-scheme-handler/ostrel=ostrel-e2e-client.desktop\n"},
  };
}

}  // namespace ostrel::e2e

namespace ostrel::e2e {
// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to its source file.
const char* const kE2eApp = OSTREL_E2E_APP;
}
