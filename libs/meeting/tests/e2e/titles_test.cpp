// Window titles from a real X server (Xvfb) whose window manager (openbox) fills
// _NET_CLIENT_LIST, with xmessage windows given chosen properties by xprop.
#include "ostrel/meeting/testing/support.hpp"
#include "ostrel/meeting/testing/x_display.hpp"
#include "ostrel/meeting/title.hpp"
#include "ostrel/meeting/window_titles.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using audio::testing::Child;  // from x_display.hpp
namespace stdfs = std::filesystem;
using meeting::testing::ScopedEnv;

class TitlesOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = meeting::testing::XDisplay::start();
    ASSERT_TRUE(d) << d.error();
    display_ = new meeting::testing::XDisplay(std::move(*d));
  }
  static void TearDownTestSuite() { delete display_; }
  void SetUp() override { ::setenv("DISPLAY", display_->name().c_str(), 1); }
  void TearDown() override { windows_.clear(); }

  // An xmessage window titled `wm_name` (a unique text), with _NET_WM_PID set to `pid`
  // when given and _NET_WM_NAME set to `net_name`.
  void window(const std::string& wm_name, std::optional<std::uint32_t> pid, const std::string& net_name) {
    auto child = Child::spawn({"xmessage", "-title", wm_name, "-geometry", "+10+10", "hello"},
                              {"DISPLAY=" + display_->name()});
    ASSERT_TRUE(child) << child.error();
    windows_.push_back(std::move(*child));
    auto id = display_->managed_window(wm_name, 15s);
    ASSERT_TRUE(id) << wm_name;
    if (pid) {
      ASSERT_TRUE(display_->tool({"xprop", "-id", *id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                                  std::to_string(*pid)}));
    }
    ASSERT_TRUE(display_->tool({"xprop", "-id", *id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name}));
  }

  static inline meeting::testing::XDisplay* display_ = nullptr;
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
