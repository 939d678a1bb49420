/*
 * Reads process memory from /proc and sums it over a process tree, reduces timing series to
 * medians and ratios, and runs the reference host in a temporary home. The tree is built from one
 * pass over /proc, and each Pss is read after that, so a process may end in between and then adds
 * 0. The host's reports are lines in a log in that home, which is polled until the wanted one
 * appears.
 */
#include "process_tree.hpp"

#include "ostrel/base/fs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace ostrel::e2e::bench {
namespace {

// The parent of every process, from /proc/<pid>/stat (the field after the name).
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only all-digit entries are processes; others, such as "self" or "meminfo", would make
    // std::stoi throw or list a process twice.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the empty text then has no ')' and is
    // skipped.
    const auto stat = fs::read_file(entry.path() / "stat").value_or("");
    // The last ')' ends the name, which may itself hold spaces and parentheses: "12 (a) b) S 1
    // ..." leaves "S 1 ...", so the parent is 1.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  return children;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  const auto children = children_by_parent();
  std::vector<pid_t> tree{root};
  // Breadth first, over a vector that grows meanwhile: an index stays valid when push_back
  // reallocates. If 10 has children 11 and 12, and 11 has 13, the result is 10, 11, 12, 13. The
  // root is in it even when it has gone.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [begin, end] = children.equal_range(tree[i]);
    for (auto it = begin; it != end; ++it) tree.push_back(it->second);
  }
  return tree;
}

double pss_kib(pid_t pid) {
  std::istringstream rollup(fs::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup").value_or(""));
  for (std::string line; std::getline(rollup, line);) {
    // The colon matters: smaps_rollup also has lines such as "Pss_Anon:", which count only part of
    // the total.
    if (!line.starts_with("Pss:")) continue;
    auto digits = line.find_first_of("0123456789");
    long kib = 0;
    // std::from_chars skips no leading blanks, so it starts at the first digit and stops at the
    // blank before "kB".
    if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), kib);
    return static_cast<double>(kib);
  }
  return 0;
}

double tree_pss_kib(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) total += pss_kib(pid);
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With an even count this is the upper of the two middle values: {1, 2, 3, 4} gives 3.
  return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<std::pair<std::string, double>> median_counters(const Series& ours, const Series& middle,
                                                            const Series& reference) {
  // Medians of 30, 20 and 10 ms give the ratios 1.5, 2 and 3; above 1 means the first named is
  // slower.
  const double a = median(ours.ms), b = median(middle.ms), c = median(reference.ms);
  return {{ours.name + "_ms", a},
          {middle.name + "_ms", b},
          {reference.name + "_ms", c},
          {ours.name + "_vs_" + middle.name, a / b},
          {middle.name + "_vs_" + reference.name, b / c},
          {ours.name + "_vs_" + reference.name, a / c}};
}

namespace {

std::vector<std::string> minimal_host_argv(const std::string& mode, int count, const std::string& file,
                                           const std::string& way) {
  std::vector<std::string> argv{OSTREL_MINIMAL_HOST, mode, std::to_string(count)};
  // Arguments go by position, so a `way` needs a `file` before it.
  if (!file.empty()) argv.push_back(file);
  if (!way.empty()) argv.push_back(way);
  return argv;
}

// As the harness starts the client; the client itself picks this renderer on Xvfb. The
// sound server the benchmark runs, where there is one.
std::map<std::string, std::string> minimal_host_env(const Display& display, const std::filesystem::path& home) {
  std::map<std::string, std::string> env{{"DISPLAY", display.name()},
                                         {"HOME", home.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()},
                                         {"XDG_RUNTIME_DIR", home.string()},
                                         {"NO_AT_BRIDGE", "1"},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                                         {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                         {"PATH", std::getenv("PATH")}};
  // Copied only when set, as a std::string can't be made from a null pointer.
  if (const char* pulse = std::getenv("PULSE_SERVER")) env["PULSE_SERVER"] = pulse;
  return env;
}

}  // namespace

// `home_` is declared before `process_`, so the directory exists when the environment and log path
// are built from it, and it outlives the process object. Swapping the members would break both.
MinimalHost::MinimalHost(const Display& display, const std::string& mode, int count, const std::string& file,
                         const std::string& way)
    : process_(minimal_host_argv(mode, count, file, way), minimal_host_env(display, home_.path),
               home_.path / "output.log", Child::Scope::Group) {}

std::optional<json::Value> MinimalHost::wait_for_report(const std::string& name,
                                                        std::chrono::milliseconds bound) const {
  // The trailing blank keeps "play" from matching a "play-rect" report.
  const std::string prefix = "E2E " + name + " ";
  std::optional<json::Value> found;
  eventually(
      [&] {
        std::istringstream lines(fs::read_file(home_.path / "output.log").value_or(""));
        // Each poll reads the log from its start, and the last matching line wins. A matching line
        // that doesn't parse still ends the wait, with a default json::Value, so callers have to
        // check the fields they need.
        for (std::string line; std::getline(lines, line);)
          if (line.starts_with(prefix)) found = json::parse_strict(line.substr(prefix.size())).value_or(json::Value());
        return found.has_value();
      },
      bound);
  return found;
}

}  // namespace ostrel::e2e::bench
