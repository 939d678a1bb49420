/*
 * Takes a snapshot of the running processes from the numbered folders under proc_ and answers
 * lookups by pid from it. refresh() reads and parses the stat text of a folder, gets the program
 * path from the previous pass or from the exe link, and adds a row to processes_ and its position
 * to index_. find() looks at those two containers alone, so it shows the state at the last
 * refresh(). known_ is what one refresh hands to the next, which spares reading the links again.
 */
#include "ostrel/meeting/process_table.hpp"

#include "ostrel/base/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace ostrel::meeting {
namespace {

// The kernel keeps 15 bytes of a process name.
constexpr std::size_t kCommBytes = 15;

// The whole text has to be the number: "12a", "self", a leading blank and a value too large for T
// all give none. This is also what tells process folders from the other names in the listing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Stat {
  std::string comm;
  std::uint32_t parent = 0;
  std::uint64_t start_time = 0;
};

// Reads to the end of the file without asking for its size first, because files under /proc report
// a size of 0.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[1024];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    // A read that fails midway drops the part already gathered, so the result is the whole text or
    // none.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// "pid (comm) state ppid ... starttime ...": the name may hold blanks and parentheses,
// so it ends at the last ")".
std::optional<Stat> parse_stat(std::string_view text) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat stat;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, counted from 0: state, ppid, ..., starttime (the 20th).
  std::size_t field = 0;
  // With "7 (a) b) S 1 ..." the name is "a) b", field 0 is "S" and field 1 is "1", the parent. A
  // text that ends before field 19 gives none, even when the parent was read.
  while (!rest.empty()) {
    auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    auto end = rest.find(' ');
    auto token = rest.substr(0, end);
    if (field == 1) {
      auto parent = number<std::uint32_t>(token);
      if (!parent) return std::nullopt;
      stat.parent = *parent;
    } else if (field == 19) {
      auto start = number<std::uint64_t>(token);
      if (!start) return std::nullopt;
      stat.start_time = *start;
      return stat;
    }
    ++field;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> read_exe(const std::string& dir) {
  char buffer[4096];
  auto n = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without reporting it, so a completely filled buffer may hold half
  // a path and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  std::string_view target(buffer, static_cast<std::size_t>(n));
  // A program file replaced or removed since the start.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.remove_suffix(deleted.size());
  return std::filesystem::path(target);
}

std::string display_name(const std::string& comm, const std::optional<std::filesystem::path>& exe) {
  // A name of exactly 15 bytes may have been cut. "chromium-browse" with a program file
  // "chromium-browser" becomes the longer name; a file that does not begin with the short name is
  // ignored.
  if (comm.size() == kCommBytes && exe) {
    auto file = exe->filename().string();
    if (file.size() > comm.size() && file.starts_with(comm)) return utf8::lossy_prefix(file, std::string::npos);
  }
  return utf8::lossy_prefix(comm, std::string::npos);
}

}  // namespace

void ProcessTable::refresh() {
  // Emptied before the folder is opened, so a failure leaves an empty table and not the old rows.
  processes_.clear();
  index_.clear();
  std::unordered_map<std::uint32_t, Known> known;
  DIR* dir = ::opendir(proc_.c_str());
  if (!dir) {
    known_.clear();
    return;
  }
  while (auto* item = ::readdir(dir)) {
    auto pid = number<std::uint32_t>(item->d_name);
    if (!pid) continue;
    std::string path = proc_.string() + "/" + item->d_name;
    auto text = read_small_file(path + "/stat");
    if (!text) continue;  // ended since the listing
    auto stat = parse_stat(*text);
    if (!stat) continue;
    auto old = known_.find(*pid);
    Known entry;
    // The kernel reuses pids, so the start time must agree too. The name is compared because exec
    // changes the program while pid and start time stay the same.
    if (old != known_.end() && old->second.start_time == stat->start_time && old->second.comm == stat->comm) {
      entry = std::move(old->second);
    } else {
      // A path that could not be read is remembered as none and is not tried again while the entry
      // still matches.
      entry = Known{stat->start_time, stat->comm, read_exe(path)};
    }
    ProcessInfo info{*pid, stat->parent == 0 ? std::nullopt : std::optional<std::uint32_t>(stat->parent),
                     display_name(stat->comm, entry.exe), entry.exe};
    // Taken before the push, so the size is the position the new row will get.
    index_[*pid] = processes_.size();
    processes_.push_back(std::move(info));
    known.emplace(*pid, std::move(entry));
  }
  ::closedir(dir);
  // Replacing the whole map drops the entries of processes that have ended.
  known_ = std::move(known);
}

const ProcessInfo* ProcessTable::find(std::uint32_t pid) const {
  auto it = index_.find(pid);
  // The pointer leads into processes_ and is valid until the next refresh().
  return it == index_.end() ? nullptr : &processes_[it->second];
}

}  // namespace ostrel::meeting
