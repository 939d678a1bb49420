// Reading the meeting's window titles among 200 client windows (openbox on Xvfb),
// beside `wmctrl -lp`, which lists every client with its process id and title, run
// through the process runner.
#include "ostrel/base/process.hpp"
#include "ostrel/meeting/testing/support.hpp"
#include "ostrel/meeting/testing/x_display.hpp"
#include "ostrel/meeting/window_titles.hpp"
#include "samples.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

constexpr int kWindows = 200;
// Written only into window properties; no process with this number is started here. It must stay
// outside the range 1000 to 1199, from which the other windows take theirs.
constexpr std::uint32_t kMeetingPid = 777777;

// 200 mapped top-level windows of one connection, each with a process id and a title;
// two of them belong to the meeting.
struct Windows {
  // The destructor body runs before the members are destroyed, so the connection is closed while
  // the display still exists.
  std::unique_ptr<meeting::testing::XDisplay> display;
  xcb_connection_t* conn = nullptr;

  Windows() {
    auto d = meeting::testing::XDisplay::start();
    if (!d) throw std::runtime_error(d.error());
    display = std::make_unique<meeting::testing::XDisplay>(std::move(*d));
    ::setenv("DISPLAY", display->name().c_str(), 1);
    // A null display name makes xcb read DISPLAY, so the variable has to be set before this call.
    conn = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Asks the server for the number of a named atom and waits for the answer. The 0 lets the
    // server create the atom if no client has used the name yet. The reply is allocated by xcb and
    // must be freed by the caller.
    auto atom = [&](const char* name) {
      auto* r = xcb_intern_atom_reply(
          conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
      auto a = r->atom;
      std::free(r);
      return a;
    };
    auto pid_atom = atom("_NET_WM_PID");
    auto name_atom = atom("_NET_WM_NAME");
    auto utf8 = atom("UTF8_STRING");
    for (int i = 0; i < kWindows; ++i) {
      auto w = xcb_generate_id(conn);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, 0, nullptr);
      // Windows 0 and 100 get the meeting's process id; the others get 1000 + i, so window 7 has
      // 1007.
      std::uint32_t pid = i % 100 == 0 ? kMeetingPid : 1000 + static_cast<std::uint32_t>(i);
      // Every title ends in the same suffix, so the meeting's windows can't be told apart by it;
      // the process id is what sets them apart.
      auto title = (i % 100 == 0 ? std::string("周会") : "Window " + std::to_string(i)) + " - 腾讯会议";
      // Format 32 with a count of 1 means a single 32-bit value. For the title below the format is
      // 8, so its count is in bytes, not characters: each Chinese character takes three.
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, name_atom, utf8, 8, static_cast<std::uint32_t>(title.size()),
                          title.data());
      xcb_map_window(conn, w);
    }
    // xcb buffers requests. The wait below asks through another program and never touches this
    // connection, so unsent requests could leave it waiting for windows that the server has not
    // been told about.
    xcb_flush(conn);
    // wmctrl prints one line for each window the window manager has taken over, so the lines show
    // when openbox has caught up. A failed call counts as zero lines and is tried again until the
    // minute is over.
    auto managed = meeting::testing::eventually(
        [&] {
          auto out = display->tool({"wmctrl", "-l"});
          int n = 0;
          if (out)
            for (char c : *out) n += c == '\n';
          return n >= kWindows;
        },
        60s);
    if (!managed) throw std::runtime_error("openbox did not manage the windows");
  }
  ~Windows() { xcb_disconnect(conn); }
};

// The windows are created once, on the first call, and serve both benchmarks. DISPLAY is also set
// by then, for code in this process that reads it.
Windows& windows() {
  static Windows w;
  return w;
}

void BM_MeetingWindowTitles(benchmark::State& state) {
  windows();
  // Two is the number of indexes below 200 divisible by 100. The check also runs one lookup before
  // timing starts, so the first sample is not the first call.
  if (meeting::titles({kMeetingPid}).size() != 2) state.SkipWithError("the meeting's windows are not found");
  meeting_bench::measure(state, "titles (200 windows)",
                         [&] { benchmark::DoNotOptimize(meeting::titles({kMeetingPid})); });
}
BENCHMARK(BM_MeetingWindowTitles)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WmctrlListWithPids(benchmark::State& state) {
  auto& w = windows();
  meeting_bench::measure(state, "wmctrl -lp", [&] {
    // The spec is built inside the timed body, so its small cost is part of each sample. The
    // display is passed explicitly in the child's environment.
    const process::Spec spec{.program = "wmctrl",
                             .args = {"-lp"},
                             .env = {{"DISPLAY", w.display->name()}},
                             .deadline = 10s,
                             .out = process::Capture::last(1u << 20, 16u << 20),
                             .err = process::Capture::none()};
    auto r = process::run(spec);
    if (!r || !r->success() || r->out_cut) throw std::runtime_error("wmctrl failed");
    // Keeps the result observable, so the compiler can't treat it as unused.
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_WmctrlListWithPids)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return meeting_bench::run_and_compare(argc, argv, "titles (200 windows)", "wmctrl -lp");
}
