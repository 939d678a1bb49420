// What meeting detection sees of the machine: the process table and the sound server's
// streams, mapped onto the catalog. A probe belongs to one thread at a time; nothing is
// shared between probes.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/meeting/catalog.hpp"
#include "ostrel/meeting/detector.hpp"
#include "ostrel/meeting/process_table.hpp"
#include "ostrel/meeting/streams.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::meeting {

// How long one pactl run may take before it is killed and its listing counts as failed:
// a hung sound server must not hold up detection or a recording's start.
inline constexpr std::chrono::milliseconds kPactlDeadline{2000};

enum class StreamKind : std::uint8_t { Capture, Playback };
enum class ListingFailure : std::uint8_t { Failed, TimedOut };

// One listing of the sound server's streams: the JSON form, or the text form when this
// pactl has no JSON output. Never waits longer than `deadline` per pactl run.
std::expected<StreamClients, ListingFailure> list_streams(StreamKind kind, std::uint32_t own_pid,
                                                          std::chrono::milliseconds deadline = kPactlDeadline);

// The microphone capture streams; `active` exactly when one carries a name.
struct MicUsage {
  std::vector<std::string> names;
  std::vector<std::uint32_t> pids;
  bool active = false;
};

MicUsage mic_usage(std::uint32_t own_pid, std::chrono::milliseconds deadline = kPactlDeadline);

// One line of the list of running programs shown to the user.
struct RunningProgram {
  std::string name;
  bool using_mic = false;

  // {"name","usingMic"}
  json::Value to_json() const;
  bool operator==(const RunningProgram&) const = default;
};

// Reads the window titles of the given processes (see window_titles.hpp).
using WindowTitleReader = std::function<std::vector<std::string>(const std::vector<std::uint32_t>& pids)>;

struct ProbeOptions {
  std::chrono::milliseconds pactl_deadline = kPactlDeadline;
  WindowTitleReader window_titles{};  // empty: the X11 reader
};

class Probe {
 public:
  explicit Probe(Catalog catalog, ProbeOptions options = {});

  // Refreshes the process table, lists both kinds of streams and maps them on the
  // catalog. Never fails: what cannot be read is empty.
  Snapshot snapshot();

  // Every program with a program file, once per lower-cased name, those using the
  // microphone first, then by name. The program itself is never listed.
  std::vector<RunningProgram> running_programs();

  // The title of the meeting going on now: the windows of the detected application's
  // processes, cleaned and unambiguous. None when nothing is detected.
  std::optional<std::string> current_meeting_title();

  // The catalogued applications behind some streams: name matches first, then process
  // ids through their parents; each application once.
  std::vector<RunningApp> resolve(const StreamClients& clients) const;

  // The entry of a process or of one of its first six ancestors.
  const Entry* entry_for_pid(std::uint32_t pid) const;

  const Catalog& catalog() const { return catalog_; }
  std::uint32_t own_pid() const { return own_pid_; }

 private:
  Catalog catalog_;
  ProbeOptions options_;
  ProcessTable table_;
  std::uint32_t own_pid_;
};

}  // namespace ostrel::meeting
