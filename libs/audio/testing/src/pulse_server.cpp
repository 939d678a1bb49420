/*
 * Runs sound servers as child processes in a temporary folder and drives them with command-line
 * tools. Each start creates the folder, spawns the processes in dependency order, points
 * PULSE_SERVER at the new socket and polls until pactl gets an answer. Child owns one pid and
 * makes sure it is reaped once; PulseServer owns the children, the folder and the tone threads, so
 * an early return from a half-finished start tears down what exists. Modules are loaded through
 * pactl, which therefore needs PULSE_SERVER to be set first.
 */
#include "ostrel/audio/testing/pulse_server.hpp"

#include "ostrel/audio/testing/signals.hpp"
#include "ostrel/audio/types.hpp"
#include "ostrel/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace ostrel::audio::testing {
namespace {

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is in use. The null at the end is the terminator that posix_spawnp expects.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Builds this process's environment with the extra entries replacing those of the same name. Names
// are compared up to and including the "=", so "HOME=/x" replaces "HOME=/root" but leaves
// "HOMEPAGE=y" alone.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto& x : extra)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) overridden = true;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::expected<pid_t, std::string> spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             posix_spawn_file_actions_t* actions) {
  // Copies, because posix_spawnp takes pointers to non-const characters. The argument list must
  // not be empty, as its first entry is the program, looked up in PATH.
  auto args = argv;
  auto envs = env;
  auto c_args = c_strings(args);
  auto c_env = c_strings(envs);
  pid_t pid = -1;
  // The error is the return value; errno is not what reports it.
  int err = posix_spawnp(&pid, c_args[0], actions, nullptr, c_args.data(), c_env.data());
  if (err != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(err));
  return pid;
}

// utime + stime from a /proc stat file, in seconds (0 when it has gone).
double stat_cpu_seconds(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself hold spaces and parentheses, so only the
  // last ")" ends it for certain. In "7 (my (x) app) S 1 ..." the text after it starts at "S",
  // which is field 3, and the count below starts there.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = static_cast<double>(std::stoull(field));
    if (i == 15) stime = static_cast<double>(std::stoull(field));
  }
  // Both fields are in clock ticks: at 100 ticks a second, 250 and 50 make 3 seconds.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  // With the error code given, a process that has gone yields an empty map instead of an exception
  // here.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // the thread has ended
    // Threads may share a name, so their times add up. One that ends between the two reads adds 0
    // but still leaves its name in the map.
    out[name] += stat_cpu_seconds(task.path() / "stat");
  }
  return out;
}

std::expected<Child, std::string> Child::spawn(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& extra_env,
                                               const std::optional<std::filesystem::path>& stdout_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected, and an existing file is emptied. Without a file the child
  // writes to this process's own output.
  if (stdout_file)
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto pid = spawn_with(argv, environment_with(extra_env), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return std::unexpected(pid.error());
  return Child(*pid);
}

Child::~Child() {
  // -1 marks a child that was moved from or already reaped. It must not reach kill, where -1
  // addresses every process this one may signal and 0 its own process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Looks at least once, so a timeout of zero is a plain check. A child that was already reaped
// gives none as well, just like one still running.
std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be given to another process, so it is forgotten at once and
      // neither signal nor the destructor can hit a stranger.
      pid_ = -1;
      // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::string to_string(ServerKind kind) { return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }

namespace {

std::expected<std::filesystem::path, std::string> private_folder() {
  // A writable array, since mkdtemp puts the chosen name in place of the X characters.
  char pattern[] = "/tmp/ostrel-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) return std::unexpected(std::string("mkdtemp failed"));
  std::filesystem::path dir = pattern;
  for (const char* sub : {"rt", "rt/pulse", "home", "config"}) {
    std::filesystem::create_directories(dir / sub);
    // What create_directories grants depends on the umask, so the owner-only mode is set
    // explicitly.
    std::filesystem::permissions(dir / sub, std::filesystem::perms::owner_all);
  }
  return dir;
}

// Polls for a file the process creates (a listening socket), while it still runs.
std::expected<void, std::string> wait_for_file(const std::filesystem::path& path, Child& process,
                                               const std::string& name) {
  // A file left over from an earlier process would end the wait at once, so callers must start
  // without one. The file alone does not prove that the server answers; wait_until_answering
  // checks that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(name + " did not start");
    // The wait doubles as the pause between two looks, and it reports a server that died at once
    // instead of after 15 seconds.
    if (process.wait_for(std::chrono::milliseconds(20))) return std::unexpected(name + " exited");
  }
  return {};
}

}  // namespace

std::expected<PulseServer, std::string> PulseServer::start(Transport transport) {
  auto dir = private_folder();
  if (!dir) return std::unexpected(dir.error());
  PulseServer s;
  s.dir_ = *dir;
  const auto socket = s.dir_ / "rt" / "pa.sock";
  const bool shared = transport == Transport::SharedMemory;
  // With -n the default start-up script is not read, so the server has just the two modules named
  // here. It stays in the foreground, which keeps the spawned pid the server's own.
  auto server = Child::spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", shared ? "--disable-shm=no" : "--disable-shm=yes",
       "--log-target=file:" + (s.dir_ / "pa.log").string(), "-L",
       "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1", "-L",
       "module-null-sink sink_name=spk sink_properties=device.description=Desk_Speakers"},
      s.stack_env());
  if (!server) return std::unexpected(server.error());
  // Handed over before the wait, so that a server which never answers is stopped by the destructor
  // of s.
  s.stack_.push_back(std::move(*server));
  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  if (auto up = s.wait_until_answering(std::chrono::seconds(15)); !up) return std::unexpected(up.error());
  return s;
}

std::expected<PulseServer, std::string> PulseServer::start(ServerKind kind) {
  if (kind == ServerKind::PulseAudio) return start(Transport::Socket);
  auto dir = private_folder();
  if (!dir) return std::unexpected(dir.error());
  PulseServer s;
  s.kind_ = ServerKind::PipeWire;
  s.dir_ = *dir;
  if (auto up = s.start_pipewire_stack(); !up) return std::unexpected(up.error());
  // The sink is loaded through the protocol server, so the whole stack has to be up by now.
  if (auto sink = s.add_null_sink("spk", "Desk_Speakers"); !sink) return std::unexpected(sink.error());
  // the session manager makes the only output the default a moment after it appears
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    auto info = s.pactl({"get-default-sink"});
    // pactl ends each line it returns with a newline, hence "spk\n". A failed call counts as not
    // ready yet and is tried again.
    if (info && *info == "spk\n") return s;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string("spk never became the default"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives every process of the stack the same private folders and bus address. The socket paths that
// the start functions wait for follow from these values, so both have to change together.
std::vector<std::string> PulseServer::stack_env() const {
  return {"XDG_RUNTIME_DIR=" + (dir_ / "rt").string(), "HOME=" + (dir_ / "home").string(),
          "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "PULSE_RUNTIME_PATH=" + (dir_ / "rt" / "pulse").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "rt" / "bus").string()};
}

std::expected<void, std::string> PulseServer::start_pipewire_stack() {
  const auto rt = dir_ / "rt";
  auto bus = Child::spawn(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (rt / "bus").string()},
      stack_env());
  if (!bus) return std::unexpected(bus.error());
  // The order of the pushes matters: the destructor stops the stack from the back, pid() takes the
  // last entry as the protocol server, and restart_protocol_server counts on three entries below
  // it.
  stack_.push_back(std::move(*bus));
  if (auto up = wait_for_file(rt / "bus", stack_.back(), "dbus-daemon"); !up) return up;
  auto log = [&](const char* name) { return dir_ / (std::string(name) + ".log"); };
  auto graph = Child::spawn({"pipewire"}, stack_env(), log("pipewire"));
  if (!graph) return std::unexpected(graph.error());
  stack_.push_back(std::move(*graph));
  if (auto up = wait_for_file(rt / "pipewire-0", stack_.back(), "pipewire"); !up) return up;
  // No file is awaited for this one; the poll for the default sink in start shows that it is at
  // work.
  auto manager = Child::spawn({"wireplumber"}, stack_env(), log("wireplumber"));
  if (!manager) return std::unexpected(manager.error());
  stack_.push_back(std::move(*manager));
  ::setenv("PULSE_SERVER", ("unix:" + (rt / "pulse" / "native").string()).c_str(), 1);
  return restart_protocol_server();
}

std::expected<void, std::string> PulseServer::restart_protocol_server() {
  if (kind_ != ServerKind::PipeWire) return std::unexpected(std::string("only a PipeWire stack has a protocol server"));
  const auto socket = dir_ / "rt" / "pulse" / "native";
  // Four entries are the bus, pipewire, wireplumber and pipewire-pulse. The first start comes here
  // with three and has nothing to kill; so does a call after a failed respawn.
  if (stack_.size() == 4) {
    stack_.pop_back();  // killed and reaped by its pid
    std::error_code ec;
    // The killed process had no chance to remove its socket, and a leftover would make
    // wait_for_file return before the new one listens.
    std::filesystem::remove(socket, ec);
  }
  auto pulse = Child::spawn({"pipewire-pulse"}, stack_env(), dir_ / "pipewire-pulse.log");
  if (!pulse) return std::unexpected(pulse.error());
  stack_.push_back(std::move(*pulse));
  if (auto up = wait_for_file(socket, stack_.back(), "pipewire-pulse"); !up) return up;
  return wait_until_answering(std::chrono::seconds(15));
}

// The deadline is checked between calls, and one pactl call may itself take up to 10 seconds, so
// the wait can run past the bound.
std::expected<void, std::string> PulseServer::wait_until_answering(std::chrono::seconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pactl({"info"})) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(to_string(kind_) + " did not answer");
}

PulseServer::~PulseServer() {
  // The feeders go first, while their FIFOs and the server still exist; the folder goes last,
  // after the processes that use it.
  tones_.clear();
  while (!stack_.empty()) {
    stack_.back().signal(SIGTERM);
    // Five seconds to end in good order, then SIGKILL. The pop runs Child's destructor, which
    // reaps what the wait has not.
    if (!stack_.back().wait_for(std::chrono::seconds(5))) stack_.back().signal(SIGKILL);
    stack_.pop_back();
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::expected<std::string, std::string> PulseServer::pw_link(std::vector<std::string> args) const {
  if (kind_ != ServerKind::PipeWire) return std::unexpected(std::string("pw-link needs a PipeWire stack"));
  std::vector<process::EnvChange> env;
  // Split at the first "=" only, as a value can contain more:
  // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" becomes the name and "unix:path=/x".
  for (const auto& entry : stack_env())
    env.push_back({entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1)});
  auto result = process::run({.program = "pw-link",
                              .args = std::move(args),
                              .env = std::move(env),
                              .deadline = std::chrono::seconds(10),
                              .out = process::Capture::last(10'000, 1u << 20),
                              .err = process::Capture::last(100, 1u << 16)});
  if (!result) return std::unexpected(result.error().message);
  std::string out;
  for (const auto& line : result->out) out += line + "\n";
  if (!result->success()) {
    for (const auto& line : result->err) out += line + "\n";
    return std::unexpected("pw-link failed: " + out);
  }
  return out;
}

// Sets no environment, unlike pw_link: it relies on the PULSE_SERVER that the most recent start
// put into this process.
std::expected<std::string, std::string> PulseServer::pactl(std::vector<std::string> args) const {
  auto result = process::run({.program = "pactl",
                              .args = std::move(args),
                              .deadline = std::chrono::seconds(10),
                              .out = process::Capture::last(100'000, 4u << 20),
                              .err = process::Capture::none()});
  if (!result) return std::unexpected(result.error().message);
  // A shortened list would make find_module miss a loaded module without notice, so it is an
  // error.
  if (result->out_cut) return std::unexpected(std::string("pactl output longer than 4 MiB"));
  std::string out;
  for (const auto& line : result->out) out += line + "\n";
  if (!result->success()) return std::unexpected("pactl failed: " + out);
  return out;
}

std::expected<std::uint32_t, std::string> PulseServer::load_module(const std::string& name,
                                                                   const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"load-module", name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = pactl(argv);
  if (!out) return std::unexpected(out.error());
  // pactl prints the new module's index: "23\n" becomes 23, as stoul stops at the newline. Text
  // that does not start with a number throws.
  return static_cast<std::uint32_t>(std::stoul(*out));
}

std::expected<void, std::string> PulseServer::unload_module(std::uint32_t index) const {
  auto out = pactl({"unload-module", std::to_string(index)});
  if (!out) return std::unexpected(out.error());
  return {};
}

// Also gives none when pactl itself fails, so an empty result does not prove that the module is
// not loaded.
std::optional<std::uint32_t> PulseServer::find_module(const std::string& fragment) const {
  auto out = pactl({"list", "short", "modules"});
  if (!out) return std::nullopt;
  std::size_t at = 0;
  while (at < out->size()) {
    auto end = out->find('\n', at);
    // The added space lets a fragment that ends in one match the last argument too: "sink_name=spk
    // " finds "sink_name=spk" at the end of a line but not "sink_name=spk2".
    auto line = out->substr(at, end == std::string::npos ? std::string::npos : end - at) + " ";
    // The line begins with the index, and stoul stops at the first character that is no digit.
    if (line.find(fragment) != std::string::npos) return static_cast<std::uint32_t>(std::stoul(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The description goes in unquoted, and spaces separate module arguments, so it must not contain
// one.
std::expected<std::uint32_t, std::string> PulseServer::add_null_sink(const std::string& name,
                                                                     const std::string& description) const {
  return load_module("module-null-sink", {"sink_name=" + name, "sink_properties=device.description=" + description});
}

std::expected<std::uint32_t, std::string> PulseServer::add_pipe_source(const std::string& name,
                                                                       const std::filesystem::path& fifo,
                                                                       const std::string& description) const {
  std::vector<std::string> args{"source_name=" + name, "file=" + fifo.string(), "format=float32le", "rate=16000",
                                "channels=1"};
  // Left out when empty, so the server picks its own description.
  if (!description.empty()) args.push_back("source_properties=device.description=" + description);
  return load_module("module-pipe-source", args);
}

std::expected<std::uint32_t, std::string> PulseServer::add_sine_source(const std::string& name, int frequency) const {
  if (kind_ == ServerKind::PulseAudio)
    return load_module("module-sine-source",
                       {"source_name=" + name, "rate=48000", "frequency=" + std::to_string(frequency)});
  const auto fifo = dir_ / (name + ".fifo");
  // The module has to come first because it creates the FIFO; PipeTone opens it without creating
  // it and gives up when it is not there.
  auto module = load_module("module-pipe-source", {"source_name=" + name, "file=" + fifo.string(), "format=float32le",
                                                   "rate=48000", "channels=1"});
  // The feeder lives until the server is destroyed; unloading the module does not end it.
  if (module) tones_.push_back(std::make_unique<PipeTone>(fifo, 48000, frequency));
  return module;
}

// The caller has to keep the returned Child, since destroying it kills the player in the middle of
// the file.
std::expected<Child, std::string> PulseServer::play(const std::filesystem::path& wav, const std::string& sink) const {
  // a desktop player asks for a short latency, so the output renders in small steps
  return Child::spawn({"paplay", "--latency-msec=40", "-d", sink, wav.string()});
}

std::expected<PulseServer, std::string> sine_mic_server(ServerKind kind) {
  auto server = PulseServer::start(kind);
  if (!server) return server;
  if (auto added = server->add_sine_source("sinemic", 440); !added) return std::unexpected(added.error());
  // The source must exist before it can become the default. An error here destroys the server just
  // started.
  if (auto set = server->pactl({"set-default-source", "sinemic"}); !set) return std::unexpected(set.error());
  return server;
}

PipeTone::PipeTone(const std::filesystem::path& fifo, std::uint32_t rate, int frequency, double amplitude) {
  // Everything is captured by value, as the constructor's arguments may be gone while the thread
  // still runs.
  thread_ = std::jthread([fifo, rate, frequency, amplitude](std::stop_token stop) {
    // Opened for reading too, the FIFO always has a reader: a source whose module is
    // unloaded leaves a full pipe behind, not a SIGPIPE.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // one second holds whole periods of a whole-numbered frequency: its slices join up
    const auto second = sine(frequency, amplitude, rate, rate);
    // 10 ms of samples: 480 at 48 kHz, so 100 slices make up the second. The rate must be a
    // multiple of 100, or the last slice would not end with the buffer.
    const std::size_t slice = rate / 100;
    std::size_t at = 0;
    // Each deadline is derived from the one before and not from the current time, so late wake-ups
    // do not add up.
    for (auto next = Clock::now(); !stop.stop_requested(); next += std::chrono::milliseconds(10)) {
      // EAGAIN means the pipe is full, and the slice is dropped. At 48 kHz a slice is 1920 bytes,
      // below Linux's PIPE_BUF, so it is written whole or not at all and the floats stay aligned.
      if (::write(fd, second.data() + at, slice * sizeof(float)) < 0 && errno != EAGAIN) break;
      // Advances past a dropped slice as well, so the tone keeps to real time. After the last
      // slice 47520 + 480 wraps to 0.
      at = (at + slice) % second.size();
      std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
    }
    ::close(fd);
  });
}

PipeTone::~PipeTone() {
  thread_.request_stop();
  // A thread that returned early because the FIFO would not open is still joinable; a running one
  // notices the stop after its current 10 ms.
  if (thread_.joinable()) thread_.join();
}

}  // namespace ostrel::audio::testing
