// The one child-process runner: no shell, an argument vector, pipes that no other
// child inherits, a reader thread per output stream with a bounded capture, a deadline,
// and SIGKILL on cancel or deadline. The child is always reaped before `run` returns.
//
// The child leads a process group of its own; when it ends, or is killed, whatever it
// left running in that group is killed too, so no pipe stays open behind it.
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
#include <vector>

namespace ostrel::process {

// What is kept of one output stream: its last lines, within both limits. A line longer
// than `max_bytes` is cut to that length.
struct Capture {
  std::size_t max_lines = 200;
  std::size_t max_bytes = 64u << 10;
  // Called on the stream's reader thread for every line (without its line end, a
  // carriage return before the line feed removed), the last unterminated one too.
  std::function<void(std::string_view line)> on_line{};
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
  Capture out{};
  Capture err{};
  // Called on the calling thread every `tick_interval` while the child runs.
  std::function<void()> on_tick{};
  std::chrono::milliseconds tick_interval{50};
};

struct Result {
  enum class End { Exited, Signaled, Cancelled, TimedOut };
  End end = End::Exited;
  int code = 0;  // exit code, or the signal that ended it
  std::vector<std::string> out{};  // kept lines, oldest first
  std::vector<std::string> err{};
  bool out_dropped = false;  // lines or bytes were dropped to stay within the limits
  bool err_dropped = false;

  bool success() const { return end == End::Exited && code == 0; }
};

// Runs the program to its end. Fails only when it cannot be started; a child that
// ends badly, is cancelled or runs past its deadline is a Result.
IoResult<Result> run(const Spec& spec, std::stop_token stop = {});

// The first executable regular file named `name` in the folders of `path_value` (a
// PATH text), in order; empty and relative entries are skipped, so the working folder
// is never searched. None when `path_value` is none or nothing matches.
std::optional<std::filesystem::path> find_program(std::string_view name, std::optional<std::string_view> path_value);

// The PATH of this process, none when unset.
std::optional<std::string> current_path_value();

}  // namespace ostrel::process
