/*
 * Starts a private X server and window manager for tests and lets them query it through command
 * line tools. start() goes in strict order: Xvfb picks a free display and reports its number
 * through a pipe, openbox is started on that display, and a probe window shows when windows are
 * really managed. tool() runs a program against the display, and managed_window() builds on it to
 * turn a title into a window id.
 */
#include "ostrel/meeting/testing/x_display.hpp"

#include "ostrel/base/process.hpp"
#include "ostrel/meeting/testing/support.hpp"

#include <poll.h>
#include <unistd.h>

#include <sstream>

namespace ostrel::meeting::testing {
namespace {

using namespace std::chrono_literals;
using audio::testing::Child;

// The display number Xvfb writes to the descriptor it was given.
std::string read_line(int fd, std::chrono::milliseconds bound) {
  // The bound applies to the wait for a single byte, not to the whole line. A timeout or the end
  // of the pipe returns what has arrived, possibly nothing.
  std::string line;
  pollfd p{fd, POLLIN, 0};
  char c;
  while (::poll(&p, 1, static_cast<int>(bound.count())) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

std::expected<XDisplay, std::string> XDisplay::start() {
  XDisplay d;
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe failed"));
  auto xvfb =
      Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  ::close(fds[1]);
  if (!xvfb) {
    ::close(fds[0]);
    return std::unexpected(xvfb.error());
  }
  d.xvfb_.emplace(std::move(*xvfb));
  // Our copy of the write end is closed by now, so an Xvfb that exits early ends this read at once
  // and not after 60 s.
  auto number = read_line(fds[0], 60s);
  ::close(fds[0]);
  if (number.empty()) return std::unexpected(std::string("Xvfb gave no display number"));
  d.name_ = ":" + number;
  // Also used for a restart, so the former child is dropped before a new one is started.
  auto spawn_wm = [&]() -> std::expected<void, std::string> {
    d.wm_.reset();
    auto wm = Child::spawn({"openbox"}, {"DISPLAY=" + d.name_});
    if (!wm) return std::unexpected(wm.error());
    d.wm_.emplace(std::move(*wm));
    return {};
  };
  // The first start happens outside the polling below, which looks at d.wm_ straight away.
  if (auto spawned = spawn_wm(); !spawned) return std::unexpected(spawned.error());
  auto announced = eventually(
      [&] {
        // With many servers starting at once, openbox now and then cannot open a display
        // that has just come up, and exits; it gets another go.
        if (d.wm_->wait_for(0ms) && !spawn_wm()) return false;
        auto out = d.tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        // xprop also succeeds when the property is missing and then says so in words, so the
        // output has to be searched for an actual window.
        return out && out->find("window id") != std::string::npos;
      },
      60s);
  if (!announced) return std::unexpected(std::string("openbox did not start"));
  // Openbox announces itself a moment before it manages new windows, and a window mapped
  // in between stays unmanaged: wait until one is managed.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto probe = Child::spawn({"xmessage", "-title", "wm-ready", "ready"}, {"DISPLAY=" + d.name_});
    if (!probe) return std::unexpected(probe.error());
    if (d.managed_window("wm-ready", 2s)) return d;
  }
  return std::unexpected(std::string("openbox manages no window"));
}

// argv must hold at least the program, which is split off from its arguments here.
std::optional<std::string> XDisplay::tool(const std::vector<std::string>& argv) const {
  const process::Spec spec{.program = argv.front(),
                           .args = {argv.begin() + 1, argv.end()},
                           .env = {{"DISPLAY", name_}, {"LC_ALL", "C.UTF-8"}},
                           .deadline = 10s,
                           .out = process::Capture::last(10'000, 1 << 20),
                           .err = process::Capture::none()};
  auto r = process::run(spec);
  // Output that exceeded the capture limits counts as a failure, so callers do not parse a
  // shortened list.
  if (!r || !r->success() || r->out_cut) return std::nullopt;
  std::string out;
  for (const auto& line : r->out) out += line + "\n";
  return out;
}

std::optional<std::string> XDisplay::managed_window(const std::string& wm_name, std::chrono::milliseconds bound) const {
  // The bound is checked between passes. One pass runs xprop once for the list and once per window
  // tried, so it can end later than the bound.
  return eventually(
      [&]() -> std::optional<std::string> {
        auto list = tool({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"});
        // The ids follow a "#", as in "window id # 0x1, 0x2"; without one the property is not
        // there yet.
        if (!list || list->find('#') == std::string::npos) return std::nullopt;
        std::stringstream ids(list->substr(list->find('#') + 1));
        for (std::string w; std::getline(ids, w, ',');) {
          w.erase(0, w.find_first_not_of(' '));
          // The last id still carries the line feed that tool() adds.
          w.erase(w.find_last_not_of(" \n") + 1);
          auto name = tool({"xprop", "-id", w, "-notype", "WM_NAME"});
          // The quotes that xprop prints are part of the search, so "wm-ready" does not match a
          // window titled "not wm-ready".
          if (name && name->find("\"" + wm_name + "\"") != std::string::npos) return w;
        }
        return std::nullopt;
      },
      bound);
}

}  // namespace ostrel::meeting::testing
