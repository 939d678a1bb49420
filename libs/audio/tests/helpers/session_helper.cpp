// A recording process for crash and disk-full tests: records for a while and prints
// every session event, then the stopped output, one JSON line each.
//   audio_session_helper <dir> <mode> <mic-id> <seconds> [file-size-limit]
#include "ostrel/audio/session.hpp"

#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The whole argument as a number, whatever the C locale's decimal separator.
template <class T>
std::optional<T> number_arg(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc < 5) return 64;
  auto seconds = number_arg<double>(argv[4]);
  if (!seconds) return 64;
  if (argc > 5) {
    // a disk that fills up: writes beyond the limit fail with EFBIG
    std::signal(SIGXFSZ, SIG_IGN);
    auto bytes = number_arg<rlim_t>(argv[5]);
    if (!bytes) return 64;
    rlimit limit{*bytes, *bytes};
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
  std::this_thread::sleep_for(std::chrono::duration<double>(*seconds));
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
