// The one levelled logging facility: records with a level, a target and a message,
// written as "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC) to standard output
// and to one size-capped file. Messages never span lines nor reach a terminal as
// controls: control characters, line and paragraph separators and bytes that are not
// UTF-8 are escaped ("\n", "\r", "\t", "\u{1b}", "\u{2028}", "\xff").
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Config {
  Level max_level = Level::Info;
  // Targets (and their sub-targets "x::y") whose records are dropped at every level.
  std::vector<std::string> silenced_targets;
  bool to_stdout = true;
  // Empty: no file sink.
  std::filesystem::path file;
  std::uint64_t max_file_bytes = 40'000;
};

// Installs the process-wide configuration; opens (and, when full, restarts) the file.
// Before it is called, records go nowhere.
std::expected<void, std::string> init(Config config);

// Cheap test done before any formatting.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

// Formats one record's line, with its line feed, for the given Unix time in seconds.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message);

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Debug, target, f, std::forward<Args>(args)...);
}

}  // namespace ostrel::log
