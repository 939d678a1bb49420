// The one child-process runner: no shell, an argument vector, pipes that no other
// child inherits, a reader thread per output stream with a capture whose limits the
// caller states, a deadline, and SIGKILL on cancel or deadline. The child is always
// reaped before `run` returns.
//
// The child leads a process group of its own; when it ends, or is killed, whatever it
// left running in that group is killed too, so no pipe stays open behind it. The child
// also ends with this process: it is killed when the thread that started it dies, so
// a crashed or killed client leaves no program running on its behalf.
#pragma once

#include "ostrel/base/io.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::process {

// What is kept of one output stream. There is no default: a caller that reads a
// listing states the limits its longest listing needs, and a capture that had to drop
// anything to stay within them is reported as cut (`Result::out_cut`).
class Capture {
 public:
  // Called on the stream's reader thread for every line (without its line end, a
  // carriage return before the line feed removed), the last unterminated one too.
  using LineFn = std::function<void(std::string_view line)>;

  // The last `max_lines` lines within `max_bytes` in all; a line longer than
  // `max_bytes` is cut to that length.
  static Capture last(std::size_t max_lines, std::size_t max_bytes, LineFn on_line = {}) {
    return Capture(max_lines, max_bytes, std::move(on_line));
  }
  // Keeps nothing (every line still reaches `on_line`); never reported as cut.
  static Capture none(LineFn on_line = {}) { return Capture(0, 0, std::move(on_line)); }

  std::size_t max_lines;
  std::size_t max_bytes;
  LineFn on_line;

 private:
  Capture(std::size_t lines, std::size_t bytes, LineFn fn)
      : max_lines(lines), max_bytes(bytes), on_line(std::move(fn)) {}
};

struct EnvChange {
  std::string name{};
  std::optional<std::string> value{};  // none: removed from the child's environment
};

struct Spec {
  // A path, or a bare name looked up on PATH (absolute entries only). A relative path
  // is made absolute against the working folder before it is run.
  std::filesystem::path program{};
  std::vector<std::string> args{};  // after argv[0], which is the program as given
  std::vector<EnvChange> env{};     // applied to a copy of this process's environment
  std::chrono::milliseconds deadline{60'000};
  Capture out;  // no default: see Capture
  Capture err;
  // Called on the calling thread every `tick_interval` while the child runs.
  std::function<void()> on_tick{};
  std::chrono::milliseconds tick_interval{50};
  // The lowest CPU priority (nice 19), which also puts its disk access last: work
  // nobody waits for gives way to what the user does.
  bool low_priority = false;
};

struct Result {
  enum class End { Exited, Signaled, Cancelled, TimedOut };
  End end = End::Exited;
  int code = 0;                    // exit code, or the signal that ended it
  std::vector<std::string> out{};  // kept lines, oldest first
  std::vector<std::string> err{};
  bool out_cut = false;  // lines or bytes were dropped to stay within the stated limits
  bool err_cut = false;

  bool success() const { return end == End::Exited && code == 0; }
};

// Runs the program to its end. Fails only when it cannot be started (a program,
// argument or environment text holding a NUL byte is refused with EINVAL: the child
// would see it cut short); a child that ends badly, is cancelled or runs past its
// deadline is a Result.
IoResult<Result> run(const Spec& spec, std::stop_token stop = {});

// The first executable regular file named `name` in the folders of `path_value` (a
// PATH text), in order; empty and relative entries are skipped, so the working folder
// is never searched. None when `path_value` is none or nothing matches.
std::optional<std::filesystem::path> find_program(std::string_view name, std::optional<std::string_view> path_value);

// The PATH of this process, none when unset.
std::optional<std::string> current_path_value();

}  // namespace ostrel::process
