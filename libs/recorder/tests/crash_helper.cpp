// Starts one "both" recording into the data folder given as its argument, prints the
// recording id and the moment its tracks began (steady clock, nanoseconds), and
// records until it is killed: the crash that recovery must survive.
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/store/store.hpp"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace {

ostrel::recorder::StartArgs both_args() {
  ostrel::recorder::StartArgs args;
  args.mode = ostrel::audio::RecordingMode::Both;
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc != 2) return 2;
  std::filesystem::path data = argv[1];
  auto store = store::Store::open(data / "ostrel.db");
  if (!store) return 3;
  recorder::Context ctx;
  ctx.store = *store;
  ctx.state = std::make_shared<recorder::RecordingState>();
  ctx.data_dir = data;
  // the session's clock starts right before it reports that it records
  std::atomic<std::int64_t> began{0};
  ctx.hooks.on_session_state = [&began](std::optional<audio::SessionState> state) {
    if (state == audio::SessionState::Recording && began == 0)
      began = std::chrono::steady_clock::now().time_since_epoch().count();
  };
  auto id = recorder::start_recording(ctx, both_args());
  if (!id) {
    std::fprintf(stderr, "%s %s\n", id.error().code.c_str(), id.error().message.c_str());
    return 4;
  }
  std::printf("%s %" PRId64 "\n", id->c_str(), began.load());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
