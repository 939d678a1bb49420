#include "ostrel/base/process.hpp"

#include "ostrel/base/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace ostrel::process {
namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// How long the readers may go on draining after the child's group is gone: only a
// process that escaped the group can keep a pipe open that long.
constexpr std::chrono::milliseconds kDrainGrace{1000};
// A line handed to `on_line` of a capture that keeps nothing is cut here, so that a
// child writing without line ends cannot make the reader grow without bound.
constexpr std::size_t kLongestLineSeen = 1u << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Pipe ends land on descriptors 0 to 2 only when this process closed its standard
// streams; the child's dup2 onto the same number would then keep close-on-exec.
IoResult<Fd> above_standard_streams(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(IoError::from_errno(errno));
  return Fd(moved);
}

IoResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
  Fd read(fds[0]);
  auto write = above_standard_streams(Fd(fds[1]));
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(read), std::move(*write)};
}

void signal_eventfd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// The kept tail of one stream.
class Tail {
 public:
  explicit Tail(const Capture& capture) : capture_(capture) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        end_line();
      } else if (line_.size() < line_limit()) {
        line_ += c;
      } else {
        note_cut();
      }
    }
  }
  void finish() {
    if (!line_.empty()) end_line();
  }
  std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }
  bool cut() const { return cut_; }

 private:
  bool keeps_nothing() const { return capture_.max_lines == 0 && capture_.max_bytes == 0; }
  // Lines reach `on_line` whole even when nothing is kept.
  std::size_t line_limit() const { return keeps_nothing() ? kLongestLineSeen : capture_.max_bytes; }
  void note_cut() {
    if (!keeps_nothing()) cut_ = true;
  }

  void end_line() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (capture_.on_line) capture_.on_line(line_);
    if (keeps_nothing()) {
      line_.clear();
      return;
    }
    bytes_ += line_.size();
    lines_.push_back(std::move(line_));
    line_.clear();
    while (!lines_.empty() && (lines_.size() > capture_.max_lines || bytes_ > capture_.max_bytes)) {
      bytes_ -= lines_.front().size();
      lines_.pop_front();
      cut_ = true;
    }
  }

  const Capture& capture_;
  std::string line_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool cut_ = false;
};

// The two reader threads and the means to stop them.
class Readers {
 public:
  Readers(Fd out, Fd err, const Spec& spec)
      : out_tail_(spec.out), err_tail_(spec.err), wake_(::eventfd(0, EFD_CLOEXEC)) {
    out_thread_ = std::thread([this, fd = std::move(out)] { read_all(fd.get(), out_tail_); });
    err_thread_ = std::thread([this, fd = std::move(err)] { read_all(fd.get(), err_tail_); });
  }
  ~Readers() { stop(); }

  // Lets the readers drain to the end of their streams for a while, then stops them.
  void finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    done_cv_.wait_for(lock, grace, [&] { return done_ == 2; });
    lock.unlock();
    stop();
  }

  const Tail& out() const { return out_tail_; }
  const Tail& err() const { return err_tail_; }

 private:
  void stop() {
    if (wake_.get() >= 0) signal_eventfd(wake_.get());
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  void read_all(int fd, Tail& tail) {
    thread::set_current_name(&tail == &out_tail_ ? "child-out" : "child-err");
    std::array<char, 8192> buffer;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      tail.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    tail.finish();
    std::lock_guard lock(mutex_);
    ++done_;
    done_cv_.notify_all();
  }

  Tail out_tail_;
  Tail err_tail_;
  Fd wake_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  int done_ = 0;
  std::thread out_thread_;
  std::thread err_thread_;
};

// Kills the child's group and reaps the child, once, on every way out of `run`.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (!reaped_) kill_and_reap();
  }

  // True once the child has ended; it stays unreaped, so its group id stays reserved.
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  int pidfd() const { return pidfd_.get(); }

  int kill_and_reap() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  bool reaped_ = false;
};

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool changed = std::any_of(changes.begin(), changes.end(), [&](const EnvChange& c) { return c.name == name; });
    if (!changed) env.emplace_back(entry);
  }
  for (const auto& c : changes)
    if (c.value) env.push_back(c.name + "=" + *c.value);
  return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

IoResult<stdfs::path> resolve_program(const stdfs::path& program, const std::vector<std::string>& env) {
  const std::string& text = program.native();
  if (text.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  if (text.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = stdfs::absolute(program, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    return absolute;
  }
  auto found = find_program(text, env_value(env, "PATH"));
  if (!found) return std::unexpected(IoError::from_errno(ENOENT));
  return *found;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child needs between clone and exec. The child shares this process's memory
// while the parent thread waits (CLONE_VFORK), so everything is prepared here and the
// child only writes `error`.
struct ChildStart {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int out_fd = -1;
  int err_fd = -1;
  bool low_priority = false;
  pid_t parent = -1;
  int error = 0;  // errno of the step that failed in the child
};

constexpr std::size_t kChildStack = 256u << 10;

// Runs in the child before exec: async-signal-safe calls only, on its own stack. Every
// signal is blocked on entry (the parent blocked them around clone), so no handler of
// this process can run in the child.
__attribute__((no_sanitize("address", "undefined"))) int start_child(void* arg) {
  auto* s = static_cast<ChildStart*>(arg);
  auto fail = [&](int err) {
    s->error = err;
    ::_exit(127);
  };
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP: refused, harmless
  if (::setpgid(0, 0) != 0) fail(errno);
  // Ends with the thread that started it; that thread waits in `run` until the child
  // is reaped, so only this process's death can end the child this way.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent died before the line above took effect: nobody would kill us.
  if (::getppid() != s->parent) fail(ESRCH);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) fail(errno);
  if (::dup2(null_fd, 0) < 0 || ::dup2(s->out_fd, 1) < 0 || ::dup2(s->err_fd, 2) < 0) fail(errno);
  // Raising one's own niceness needs no privilege.
  if (s->low_priority && ::setpriority(PRIO_PROCESS, 0, 19) != 0) fail(errno);
  // Descriptors that other parts of this process opened without close-on-exec stay here.
  if (::close_range(3, ~0u, 0) != 0) fail(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s->program, s->argv, s->envp);
  fail(errno);
  return 127;
}

IoResult<pid_t> spawn(const stdfs::path& resolved, const Spec& spec, std::vector<std::string>& env, const Pipe& out,
                      const Pipe& err) {
  std::vector<std::string> argv{spec.program.native()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env);
  ChildStart start{resolved.c_str(), argv_c.data(),     env_c.data(), out.write.get(),
                   err.write.get(),  spec.low_priority, ::getpid()};

  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(IoError::from_errno(errno));
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kChildStack);
  if (pid < 0) return std::unexpected(IoError::from_errno(clone_error));
  if (start.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(IoError::from_errno(start.error));
  }
  return pid;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool spec_holds_nul(const Spec& spec) {
  if (holds_nul(spec.program.native())) return true;
  for (const auto& a : spec.args)
    if (holds_nul(a)) return true;
  for (const auto& e : spec.env)
    if (holds_nul(e.name) || (e.value && holds_nul(*e.value))) return true;
  return false;
}

}  // namespace

std::optional<std::string> current_path_value() {
  const char* p = std::getenv("PATH");
  if (!p) return std::nullopt;
  return std::string(p);
}

std::optional<stdfs::path> find_program(std::string_view name, std::optional<std::string_view> path_value) {
  if (!path_value || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = *path_value;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      stdfs::path candidate = stdfs::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

IoResult<Result> run(const Spec& spec, std::stop_token stop) {
  if (spec_holds_nul(spec)) return std::unexpected(IoError::from_errno(EINVAL));
  auto env = child_environment(spec.env);
  auto resolved = resolve_program(spec.program, env);
  if (!resolved) return std::unexpected(resolved.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  Fd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_fd.get() < 0) return std::unexpected(IoError::from_errno(errno));

  auto pid = spawn(*resolved, spec, env, *out, *err);
  if (!pid) return std::unexpected(pid.error());
  out->write.reset();
  err->write.reset();
  Child child(*pid);
  Readers readers(std::move(out->read), std::move(err->read), spec);
  std::stop_callback wake(stop, [fd = stop_fd.get()] { signal_eventfd(fd); });

  Result result;
  const auto start = Clock::now();
  const auto deadline = start + spec.deadline;
  auto next_tick = start + spec.tick_interval;
  bool ended = false;
  for (;;) {
    if (child.ended()) {
      ended = true;
      break;
    }
    auto now = Clock::now();
    if (stop.stop_requested()) {
      result.end = Result::End::Cancelled;
      break;
    }
    if (now >= deadline) {
      result.end = Result::End::TimedOut;
      break;
    }
    if (spec.on_tick && now >= next_tick) {
      spec.on_tick();
      next_tick = now + spec.tick_interval;
    }
    auto wake_at = spec.on_tick ? std::min(deadline, next_tick) : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - Clock::now()).count();
    // Without a process descriptor, fall back to checking on a short period.
    int cap = child.pidfd() >= 0 ? 1000 : 20;
    std::array<pollfd, 2> fds{pollfd{stop_fd.get(), POLLIN, 0}, pollfd{child.pidfd(), POLLIN, 0}};
    ::poll(fds.data(), child.pidfd() >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(wait + 1, 0, cap)));
  }
  int status = child.kill_and_reap();
  if (ended) {
    if (WIFEXITED(status)) {
      result.end = Result::End::Exited;
      result.code = WEXITSTATUS(status);
    } else {
      result.end = Result::End::Signaled;
      result.code = WTERMSIG(status);
    }
  } else {
    result.code = SIGKILL;
  }
  readers.finish(kDrainGrace);
  result.out = readers.out().lines();
  result.err = readers.err().lines();
  result.out_cut = readers.out().cut();
  result.err_cut = readers.err().cut();
  return result;
}

}  // namespace ostrel::process
