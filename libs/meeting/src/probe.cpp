/*
 * Joins the process table, the sound server's streams and window titles through the catalog.
 * snapshot and running_programs refresh the table; resolve and entry_for_pid read it as the last
 * refresh left it, so they find no process before one. A failed listing leaves its part of the
 * result empty and does not end the call.
 */
#include "ostrel/meeting/probe.hpp"

#include "ostrel/base/unicode.hpp"
#include "ostrel/meeting/title.hpp"
#include "ostrel/meeting/window_titles.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

namespace ostrel::meeting {
namespace {

// The process itself and this many ancestors are asked for a stream's application.
constexpr int kAncestorsLooked = 6;

// The id of the built-in browser entry: its windows count only with a service's name.
constexpr std::string_view kBrowserId = "browser";

// A null entry is ignored. `taken` must belong to the same list as `out`; the first call for an id
// fixes its place.
void add_once(std::vector<RunningApp>& out, std::unordered_set<std::string>& taken, const Entry* entry) {
  if (entry && taken.insert(entry->id).second) out.push_back(RunningApp::of(*entry));
}

}  // namespace

json::Value RunningProgram::to_json() const {
  json::Value out = json::Value::object();
  out["name"] = name;
  out["usingMic"] = using_mic;
  return out;
}

Probe::Probe(Catalog catalog, ProbeOptions options)
    : catalog_(std::move(catalog)), options_(std::move(options)), own_pid_(static_cast<std::uint32_t>(::getpid())) {
  // Filled here so that current_meeting_title can call the reader without a check.
  if (!options_.window_titles)
    options_.window_titles = [](const std::vector<std::uint32_t>& pids) { return titles(pids); };
}

Snapshot Probe::snapshot() {
  table_.refresh();
  Snapshot snap;
  std::unordered_set<std::string> taken;
  for (const auto& process : table_.processes()) add_once(snap.running, taken, catalog_.match_name(process.name));

  auto mic = list_streams(StreamKind::Capture, own_pid_, options_.pactl_deadline);
  if (mic) {
    snap.mic_apps = resolve(*mic);
    // Taken from the stream names, not from mic_apps: a capture by an uncatalogued program must
    // also count, since decide needs it for its weaker answers.
    snap.mic_active = !mic->names.empty();
  }
  // A server that let the first listing run out of time is not asked again this tick.
  if (mic || mic.error() != ListingFailure::TimedOut) {
    auto output = list_streams(StreamKind::Playback, own_pid_, options_.pactl_deadline);
    if (output) {
      snap.output_apps = resolve(*output);
      // Set even when no application was found: an empty list then means silence, and decide does
      // not fall back to the running applications.
      snap.output_known = true;
    }
  }
  return snap;
}

std::vector<RunningApp> Probe::resolve(const StreamClients& clients) const {
  std::vector<RunningApp> out;
  std::unordered_set<std::string> taken;
  for (const auto& name : clients.names) add_once(out, taken, catalog_.match_name(name));
  for (auto pid : clients.pids) add_once(out, taken, entry_for_pid(pid));
  return out;
}

const Entry* Probe::entry_for_pid(std::uint32_t pid) const {
  const ProcessInfo* process = table_.find(pid);
  // Step 0 is the process itself, steps 1 to 6 its ancestors. The limit also ends the walk if
  // parent links form a circle.
  for (int step = 0; process && step <= kAncestorsLooked; ++step) {
    if (const auto* entry = catalog_.match_name(process->name)) return entry;
    if (!process->parent) return nullptr;
    process = table_.find(*process->parent);
  }
  return nullptr;
}

std::vector<RunningProgram> Probe::running_programs() {
  table_.refresh();
  auto mic = list_streams(StreamKind::Capture, own_pid_, options_.pactl_deadline);
  // Stays empty when the listing fails, so every program is then shown as not using the
  // microphone. Process ids are not consulted here.
  std::unordered_set<std::string> mic_names;
  if (mic)
    for (const auto& name : mic->names) mic_names.insert(normalize_name(name));

  struct Keyed {
    std::string key;
    RunningProgram program;
  };
  std::vector<Keyed> list;
  std::unordered_set<std::string> seen;
  for (const auto& process : table_.processes()) {
    if (process.pid == own_pid_ || !process.exe) continue;
    auto name = unicode::trim_white_space(process.name);
    if (name.empty()) continue;
    auto key = unicode::to_lower(name);
    // The first process of a name gives the spelling shown.
    if (!seen.insert(key).second) continue;
    // Looked up before the next line moves the key away.
    bool using_mic = mic_names.contains(key);
    list.push_back({std::move(key), {std::string(name), using_mic}});
  }
  std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) {
    if (a.program.using_mic != b.program.using_mic) return a.program.using_mic;
    return a.key < b.key;
  });
  std::vector<RunningProgram> out;
  out.reserve(list.size());
  for (auto& item : list) out.push_back(std::move(item.program));
  return out;
}

std::optional<std::string> Probe::current_meeting_title() {
  auto detection = decide(snapshot());
  if (!detection) return std::nullopt;
  std::vector<std::uint32_t> pids;
  for (const auto& process : table_.processes()) {
    // Goes through the ancestors too, so windows owned by an application's child processes are
    // included.
    const auto* entry = entry_for_pid(process.pid);
    if (entry && entry->id == detection->app_id) pids.push_back(process.pid);
  }
  // Possible when the application was recognised by its stream name alone.
  if (pids.empty()) return std::nullopt;
  return select_title(options_.window_titles(pids), detection->app_id == kBrowserId, detection->app_name);
}

}  // namespace ostrel::meeting
