#include "ostrel/base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

namespace ostrel::log {
namespace {

struct FileSink {
  std::mutex lock;
  std::filesystem::path path;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t max = 40'000;

  std::expected<void, std::string> open() {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return {};
  }
  std::expected<void, std::string> rotate() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(path.c_str());
    return open();
  }
};

struct Logger {
  std::atomic<int> max_level{0};
  Config config;
  std::mutex stdout_lock;
  FileSink file;
};

Logger& logger() {
  static Logger* instance = new Logger;  // outlives every thread that may still log at exit
  return *instance;
}

bool silenced(const Config& config, std::string_view target) {
  for (const auto& s : config.silenced_targets) {
    if (target == s) return true;
    if (target.size() > s.size() + 1 && target.starts_with(s) && target.substr(s.size(), 2) == "::") return true;
  }
  return false;
}

// A message can neither break its line nor drive a terminal: every control character
// (C0, DEL, C1 with NEL), the line and paragraph separators and every byte that is
// not well-formed UTF-8 is written as an escape.
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  // ICU indexes with 32 bits; a longer message is escaped up to that length.
  const auto n =
      static_cast<std::int32_t>(std::min<std::size_t>(message.size(), std::numeric_limits<std::int32_t>::max()));
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) {
      for (std::int32_t b = start; b < i; ++b) out += fmt::format("\\x{:02x}", bytes[b]);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(message.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), escape_controls(message));
}

std::expected<void, std::string> init(Config config) {
  auto& l = logger();
  std::scoped_lock guard(l.file.lock, l.stdout_lock);
  if (l.file.fd >= 0) ::close(l.file.fd);
  l.file.fd = -1;
  if (!config.file.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(config.file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    l.file.path = config.file;
    l.file.max = config.max_file_bytes;
    if (auto r = l.file.open(); !r) return r;
    if (l.file.size >= l.file.max)
      if (auto r = l.file.rotate(); !r) return r;
  }
  l.config = std::move(config);
  l.max_level.store(static_cast<int>(l.config.max_level), std::memory_order_release);
  return {};
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  if (static_cast<int>(level) > l.max_level.load(std::memory_order_acquire)) return false;
  return !silenced(l.config, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  auto& l = logger();
  auto now = std::chrono::system_clock::now();
  auto line = format_line(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), target,
                          level, message);
  if (l.config.to_stdout) {
    std::lock_guard guard(l.stdout_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (l.config.file.empty()) return;
  std::lock_guard guard(l.file.lock);
  auto& f = l.file;
  std::string failure;
  if (f.fd < 0 || (f.size > 0 && f.size + line.size() > f.max)) {
    if (auto r = f.rotate(); !r) failure = r.error();
  }
  if (failure.empty()) {
    auto n = ::write(f.fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) f.size += line.size();
    else failure = n < 0 ? std::strerror(errno) : "short write";
  }
  if (!failure.empty())
    std::fprintf(stderr, "Error performing logging. record: %.*s failure: %s\n", static_cast<int>(line.size() - 1),
                 line.data(), failure.c_str());
}

}  // namespace ostrel::log
