// A recording process for crash and disk-full tests: records for a while and prints
// every session event, then the stopped output, one JSON line each.
//   audio_session_helper <dir> <mode> <mic-id> <seconds> [file-size-limit]
#include "ostrel/audio/session.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc < 5) return 64;
  if (argc > 5) {
    // a disk that fills up: writes beyond the limit fail with EFBIG
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{std::stoull(argv[5]), std::stoull(argv[5])};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  auto mode = json::read<audio::RecordingMode>(json::Value(argv[2]));
  if (!mode) return 64;
  std::mutex out;
  auto line = [&](const std::string& text) {
    std::lock_guard lock(out);
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  audio::SessionConfig config;
  config.dir = argv[1];
  config.mode = *mode;
  config.mic_device_id = argv[3];
  config.on_event = [&](const audio::SessionEvent& e) { line("event " + e.to_json().dump()); };
  auto session = audio::RecordingSession::start(config);
  if (!session) {
    line("error " + session.error().code());
    return 2;
  }
  line("started");
  std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argv[4])));
  auto output = (*session)->stop();
  if (!output) {
    line("error " + output.error().code());
    return 3;
  }
  json::Value tracks = json::Value::array();
  for (const auto& t : output->tracks) tracks.push_back({{"source", audio::to_text(t.source)}, {"samples", t.samples}});
  line("output " + tracks.dump());
  return 0;
}
