// Window titles from a real X server (Xvfb) whose window manager (openbox) fills
// _NET_CLIENT_LIST, with xmessage windows given chosen properties by xprop.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/meeting/title.hpp"
#include "ostrel/meeting/window_titles.hpp"
#include "ostrel/testing/loopback.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using audio::testing::Child;
namespace stdfs = std::filesystem;

// Runs an X tool on the test's display; its standard output, or none when it failed.
std::optional<std::string> x_tool(const std::string& display, std::vector<std::string> argv) {
  process::Spec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.env = {{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}};
  spec.deadline = 10s;
  auto r = process::run(spec);
  if (!r || !r->success()) return std::nullopt;
  std::string out;
  for (const auto& line : r->out) out += line + "\n";
  return out;
}

template <class F>
auto eventually(F&& f, std::chrono::milliseconds bound = 15s) -> decltype(f()) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto r = f();
    if (r || std::chrono::steady_clock::now() >= end) return r;
    std::this_thread::sleep_for(50ms);
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TitlesOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto xvfb = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_ = new Child(std::move(*xvfb));
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    display_ = ":" + number;
    auto wm = Child::spawn({"openbox"}, {"DISPLAY=" + display_});
    ASSERT_TRUE(wm) << wm.error();
    wm_ = new Child(std::move(*wm));
    auto ready = eventually([] {
      auto out = x_tool(display_, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      return out && out->find("window id") != std::string::npos;
    });
    ASSERT_TRUE(ready) << "openbox did not start";
    // Openbox announces itself a moment before it manages new windows: a window mapped
    // in between stays unmanaged, so wait until one is managed.
    bool managing = false;
    for (int attempt = 0; attempt < 10 && !managing; ++attempt) {
      auto probe = Child::spawn({"xmessage", "-title", "wm-ready", "ready"}, {"DISPLAY=" + display_});
      ASSERT_TRUE(probe) << probe.error();
      managing = managed_window("wm-ready", 2s).has_value();
    }
    ASSERT_TRUE(managing) << "openbox manages no window";
  }
  static void TearDownTestSuite() {
    delete wm_;
    delete xvfb_;
  }
  void SetUp() override { ::setenv("DISPLAY", display_.c_str(), 1); }
  void TearDown() override { windows_.clear(); }

  // The id of the client window whose WM_NAME is `wm_name`, once the window manager
  // lists it.
  static std::optional<std::string> managed_window(const std::string& wm_name, std::chrono::milliseconds bound) {
    return eventually(
        [&]() -> std::optional<std::string> {
          auto list = x_tool(display_, {"xprop", "-root", "-notype", "_NET_CLIENT_LIST"});
          if (!list || list->find('#') == std::string::npos) return std::nullopt;
          std::stringstream ids(list->substr(list->find('#') + 1));
          for (std::string w; std::getline(ids, w, ',');) {
            w.erase(0, w.find_first_not_of(' '));
            w.erase(w.find_last_not_of(" \n") + 1);
            auto name = x_tool(display_, {"xprop", "-id", w, "-notype", "WM_NAME"});
            if (name && name->find("\"" + wm_name + "\"") != std::string::npos) return w;
          }
          return std::nullopt;
        },
        bound);
  }

  // An xmessage window titled `wm_name` (a unique text), with _NET_WM_PID set to `pid`
  // when given and _NET_WM_NAME set to `net_name`.
  void window(const std::string& wm_name, std::optional<std::uint32_t> pid, const std::string& net_name) {
    auto child = Child::spawn({"xmessage", "-title", wm_name, "-geometry", "+10+10", "hello"}, {"DISPLAY=" + display_});
    ASSERT_TRUE(child) << child.error();
    windows_.push_back(std::move(*child));
    auto id = managed_window(wm_name, 15s);
    ASSERT_TRUE(id) << wm_name;
    if (pid) {
      ASSERT_TRUE(x_tool(display_, {"xprop", "-id", *id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                                    std::to_string(*pid)}));
    }
    ASSERT_TRUE(x_tool(display_, {"xprop", "-id", *id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name}));
  }

  static inline Child* xvfb_ = nullptr;
  static inline Child* wm_ = nullptr;
  static inline std::string display_;
  std::vector<Child> windows_;
};

constexpr std::uint32_t kMeetingPid = 424242;
constexpr std::uint32_t kOtherPid = 424243;

TEST_F(TitlesOnX, TitleOfTheMeetingApplicationsWindow) {
  window("w-one", kMeetingPid, "周会 - 腾讯会议");
  window("w-other", kOtherPid, "Other program");
  auto found = meeting::titles({kMeetingPid});
  EXPECT_EQ(found, (std::vector<std::string>{"周会 - 腾讯会议"}));
  EXPECT_EQ(meeting::select_title(found, false, "腾讯会议"), "周会");
}

TEST_F(TitlesOnX, TwoDifferentTitlesGiveNone) {
  window("w-a", kMeetingPid, "周会 - 腾讯会议");
  window("w-b", kMeetingPid, "评审 - 腾讯会议");
  auto found = meeting::titles({kMeetingPid});
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(meeting::select_title(found, false, "腾讯会议"), std::nullopt);
}

TEST_F(TitlesOnX, WindowWithoutProcessIdIsSkipped) {
  window("w-nopid", std::nullopt, "周会 - 腾讯会议");
  window("w-pid", kMeetingPid, "Retro - 腾讯会议");
  EXPECT_EQ(meeting::titles({kMeetingPid, 0}), (std::vector<std::string>{"Retro - 腾讯会议"}));
}

TEST_F(TitlesOnX, NoDisplayGivesNone) {
  window("w-any", kMeetingPid, "周会 - 腾讯会议");
  ScopedEnv display("DISPLAY", ":987654");
  EXPECT_TRUE(meeting::titles({kMeetingPid}).empty());
}

// A socket that looks like an X server but never answers: the oracle for whether a
// connection is made at all, and a hung server.
class SilentXServer {
 public:
  SilentXServer() {
    for (int n = 900; n < 1000; ++n) {
      auto path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (stdfs::exists(path) || stdfs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      stdfs::create_directories("/tmp/.X11-unix");
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0) {
        path_ = path;
        display_ = ":" + std::to_string(n);
        return;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentXServer() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) stdfs::remove(path_);
  }
  const std::string& display() const { return display_; }
  int connections() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
    return static_cast<int>(accepted_.size());
  }

 private:
  int fd_ = -1;
  std::string path_, display_;
  std::vector<int> accepted_;
};

TEST(TitlesWithoutX, WaylandSessionMakesNoConnection) {
  SilentXServer silent;
  ASSERT_FALSE(silent.display().empty());
  ScopedEnv display("DISPLAY", silent.display());
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(meeting::titles({kMeetingPid}, 300ms).empty());
    EXPECT_EQ(silent.connections(), 0);
  }
  // Without it the reader connects, and a server that never answers gives no titles
  // once the deadline has passed.
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(meeting::titles({kMeetingPid}, 300ms).empty());
  EXPECT_EQ(silent.connections(), 1);
}

}  // namespace
