// A private sound server for tests that speaks the PulseAudio protocol: PulseAudio
// itself, or a PipeWire stack (pipewire, wireplumber and pipewire-pulse on a session
// bus of its own), as the desktops run them. Each has its own runtime folder, is
// started by the test and stopped by the pids it started. Starting points this
// process's PULSE_SERVER at it, so the engine under test talks to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <utility>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::audio::testing {

// A child process that runs in the background while the test goes on (a server, a
// player, a recorder to be killed); stopped (SIGKILL) and reaped on destruction
// unless it was waited for. Programs run to their end go through process::run.
class Child {
 public:
  static std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extra_env = {},
                                                 const std::optional<std::filesystem::path>& stdout_file = {});
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit status (or 128 + signal), or none when it is still running at the deadline.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void signal(int sig) const;

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// utime + stime of a process and all its threads, from /proc, in seconds.
double cpu_seconds(pid_t pid);
// utime + stime of a process's threads that run now, summed by thread name, in seconds.
std::map<std::string, double> thread_cpu_seconds(pid_t pid);

// How the server hands audio to its clients: through the socket alone, or through
// shared memory with the socket for control (as a desktop's server does).
enum class Transport { Socket, SharedMemory };

// Which server speaks the protocol.
enum class ServerKind { PulseAudio, PipeWire };
std::string to_string(ServerKind kind);
inline constexpr ServerKind kServerKinds[] = {ServerKind::PulseAudio, ServerKind::PipeWire};

// A microphone that talks: a steady mono float tone (amplitude 0.5; 0 gives exact
// zeros) written into a pipe source's FIFO at real-time pace, 10 ms at a time, from a
// thread of its own until destroyed. What nobody takes (no recording, or the server
// stopped) is dropped when the pipe is full.
class PipeTone {
 public:
  explicit PipeTone(const std::filesystem::path& fifo, std::uint32_t rate = 16000, int frequency = 440,
                    double amplitude = 0.5);
  ~PipeTone();
  PipeTone(const PipeTone&) = delete;
  PipeTone& operator=(const PipeTone&) = delete;

 private:
  std::jthread thread_;
};

class PulseServer {
 public:
  // Starts the server with one null sink "spk" (description "Desk_Speakers").
  static std::expected<PulseServer, std::string> start(Transport transport = Transport::Socket);
  // PipeWire hands audio to its clients over shared memory in any case.
  static std::expected<PulseServer, std::string> start(ServerKind kind);
  PulseServer(PulseServer&&) noexcept = default;
  PulseServer& operator=(PulseServer&&) = delete;
  ~PulseServer();

  ServerKind kind() const { return kind_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The process that speaks the protocol: pulseaudio, or pipewire-pulse.
  pid_t pid() const { return stack_.empty() ? -1 : stack_.back().pid(); }
  // PipeWire only: kills pipewire-pulse by its pid and starts it again, as a desktop's
  // session manager does; the devices made through its modules are gone with it.
  std::expected<void, std::string> restart_protocol_server();
  // PipeWire only: runs pw-link (links or lists ports of the graph) on this stack.
  std::expected<std::string, std::string> pw_link(std::vector<std::string> args) const;

  std::expected<std::string, std::string> pactl(std::vector<std::string> args) const;
  // Loads a module and returns its index.
  std::expected<std::uint32_t, std::string> load_module(const std::string& name,
                                                        const std::vector<std::string>& args) const;
  std::expected<void, std::string> unload_module(std::uint32_t index) const;
  // The first loaded module whose arguments contain `fragment` (e.g. "sink_name=spk ").
  std::optional<std::uint32_t> find_module(const std::string& fragment) const;
  // A null sink as a further speaker; its monitor is "<name>.monitor".
  std::expected<std::uint32_t, std::string> add_null_sink(const std::string& name,
                                                          const std::string& description) const;
  // A microphone that delivers exactly what is written to the FIFO `fifo` (created
  // by the server): 16 kHz mono float32.
  std::expected<std::uint32_t, std::string> add_pipe_source(const std::string& name, const std::filesystem::path& fifo,
                                                            const std::string& description = {}) const;
  // A microphone that plays a sine tone at 48 kHz. PulseAudio's own sine source hands
  // it over in blocks of two seconds; on PipeWire a pipe source fed at real-time pace
  // plays it, 10 ms at a time.
  std::expected<std::uint32_t, std::string> add_sine_source(const std::string& name, int frequency) const;
  // Plays a WAV file into a sink (paplay) in the background.
  std::expected<Child, std::string> play(const std::filesystem::path& wav, const std::string& sink) const;

 private:
  PulseServer() = default;
  std::expected<void, std::string> start_pipewire_stack();
  std::expected<void, std::string> wait_until_answering(std::chrono::seconds bound) const;
  std::vector<std::string> stack_env() const;
  ServerKind kind_ = ServerKind::PulseAudio;
  std::filesystem::path dir_;
  // In the order started; stopped in the reverse order.
  std::vector<Child> stack_;
  // The pipe sources' feeders of a PipeWire stack's sine sources: test set-up that a
  // const server hands out, like the modules it loads.
  mutable std::vector<std::unique_ptr<PipeTone>> tones_;
};

// A started server whose default microphone is "sinemic", a steady 440 Hz tone.
std::expected<PulseServer, std::string> sine_mic_server(ServerKind kind = ServerKind::PulseAudio);

}  // namespace ostrel::audio::testing
