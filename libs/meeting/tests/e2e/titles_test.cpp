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

#include <xcb/xcb.h>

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
  // A fatal failure here would only skip the suite's tests; each test fails instead.
  static void SetUpTestSuite() {
    // One display serves the whole suite; an error is kept as text for SetUp to report.
    auto d = meeting::testing::XDisplay::start();
    if (d) display_ = new meeting::testing::XDisplay(std::move(*d));
    else setup_error_ = d.error();
  }
  static void TearDownTestSuite() { delete display_; }
  void SetUp() override {
    // Stops the test before the next line would dereference a null display_.
    ASSERT_TRUE(display_) << setup_error_;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
  }
  // Lets go of this test's xmessage children before the next test opens windows on the shared
  // display.
  void TearDown() override { windows_.clear(); }

  // An xmessage window titled `wm_name` (a unique text), with _NET_WM_PID set to `pid`
  // when given and _NET_WM_NAME set to `net_name`.
  void window(const std::string& wm_name, std::optional<std::uint32_t> pid, const std::string& net_name) {
    // The WM_NAME title is the handle by which managed_window() finds the window below, so it must
    // differ between windows that are open together.
    auto child =
        Child::spawn({"xmessage", "-title", wm_name, "-geometry", "+10+10", "hello"}, {"DISPLAY=" + display_->name()});
    ASSERT_TRUE(child) << child.error();
    // Stored before the waits, so the child still has an owner if a later assertion leaves this
    // function.
    windows_.push_back(std::move(*child));
    auto id = display_->managed_window(wm_name, 15s);
    ASSERT_TRUE(id) << wm_name;
    if (pid) {
      // The 32c format writes one 32-bit cardinal; 8u below writes UTF-8 text.
      ASSERT_TRUE(display_->tool(
          {"xprop", "-id", *id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(*pid)}));
    }
    ASSERT_TRUE(display_->tool({"xprop", "-id", *id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name}));
  }

  static inline meeting::testing::XDisplay* display_ = nullptr;
  static inline std::string setup_error_;
  std::vector<Child> windows_;
};

// These ids are just property values to match on; the windows belong to processes with other ids.
constexpr std::uint32_t kMeetingPid = 424242;
constexpr std::uint32_t kOtherPid = 424243;

TEST_F(TitlesOnX, TitleOfTheMeetingApplicationsWindow) {
  window("w-one", kMeetingPid, "周会 - 腾讯会议");
  window("w-other", kOtherPid, "Other program");
  auto found = meeting::titles({kMeetingPid});
  EXPECT_EQ(found, (std::vector<std::string>{"周会 - 腾讯会议"}));
  // The application's name and the separator are cut off the end, which leaves the meeting's own
  // title.
  EXPECT_EQ(meeting::select_title(found, false, "腾讯会议"), "周会");
}

TEST_F(TitlesOnX, TwoDifferentTitlesGiveNone) {
  window("w-a", kMeetingPid, "周会 - 腾讯会议");
  window("w-b", kMeetingPid, "评审 - 腾讯会议");
  auto found = meeting::titles({kMeetingPid});
  EXPECT_EQ(found.size(), 2u);
  // Both windows yield a usable title, 周会 and 评审, and with nothing to prefer one over the other
  // the result is none.
  EXPECT_EQ(meeting::select_title(found, false, "腾讯会议"), std::nullopt);
}

TEST_F(TitlesOnX, WindowWithoutProcessIdIsSkipped) {
  window("w-nopid", std::nullopt, "周会 - 腾讯会议");
  window("w-pid", kMeetingPid, "Retro - 腾讯会议");
  // Asking for 0 as well shows that a missing process id is not read as process 0.
  EXPECT_EQ(meeting::titles({kMeetingPid, 0}), (std::vector<std::string>{"Retro - 腾讯会议"}));
}

// Windows made here, for names xprop cannot set: their _NET_WM_NAME is given as bytes.
class RawWindows {
 public:
  // A null name makes xcb read DISPLAY, so an object has to be created after SetUp has set it.
  RawWindows() : conn_(xcb_connect(nullptr, nullptr)) {}
  // The X server destroys a client's windows when its connection closes, so no separate cleanup is
  // needed.
  ~RawWindows() { xcb_disconnect(conn_); }
  void add(const std::string& wm_name, std::uint32_t pid, const std::string& net_name) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    auto w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_name.size()), wm_name.data());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // The length is passed explicitly and the bytes go out unchecked, which is how invalid UTF-8
    // reaches the property.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(net_name.size()), net_name.data());
    // Mapped after the properties are set, so the window manager finds them in place when it takes
    // the window over.
    xcb_map_window(conn_, w);
    // xcb buffers requests; without the flush the map request could stay in this process while the
    // test waits for the window.
    xcb_flush(conn_);
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    // Waits for the server's reply; the 0 asks it to create the atom if it does not exist yet.
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    // xcb allocates replies with malloc and leaves freeing them to the caller.
    std::free(r);
    return a;
  }
  xcb_connection_t* conn_;
};

TEST_F(TitlesOnX, TitlesThatAreNotUtf8AreSkipped) {
  RawWindows raw;
  const std::string fits(1024, 'a');                      // the longest title read whole
  // 1022 + 3 = 1025 bytes, so a 1024-byte read keeps two of the last character's three bytes,
  // which is not valid UTF-8.
  const std::string cut = std::string(1022, 'a') + "会";  // its last character cut by the 1024-byte read
  raw.add("raw-invalid", kMeetingPid, "Retro \xff\xfe - Zoom");
  raw.add("raw-cut", kMeetingPid, cut);
  raw.add("raw-fits", kMeetingPid, fits);
  // Waits for all three, because a window that is merely late would look the same as a skipped
  // one.
  for (const char* name : {"raw-invalid", "raw-cut", "raw-fits"})
    ASSERT_TRUE(display_->managed_window(name, 15s)) << name;
  EXPECT_EQ(meeting::titles({kMeetingPid}), (std::vector<std::string>{fits}));
}

TEST_F(TitlesOnX, NoDisplayGivesNone) {
  // With a matching window on the real display, an empty result has to come from the changed
  // DISPLAY.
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
      // Passes over numbers that another X server may hold, going by its socket or its lock file.
      if (stdfs::exists(path) || stdfs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      stdfs::create_directories("/tmp/.X11-unix");
      // Non-blocking, so that the accept loop in connections() ends once the queue is empty.
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      // Listening is enough for a client's connect to succeed: the kernel queues it without an
      // accept, and the client then waits for an answer.
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0) {
        path_ = path;
        display_ = ":" + std::to_string(n);
        return;
      }
      ::close(fd_);
      // Marks the descriptor as closed, so the destructor does not close it again; if no number
      // works, display() stays empty.
      fd_ = -1;
    }
  }
  ~SilentXServer() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
    // Closing a Unix socket leaves its file behind, and a leftover would make later runs skip this
    // number.
    if (!path_.empty()) stdfs::remove(path_);
  }
  const std::string& display() const { return display_; }
  int connections() {
    // Accepted sockets are kept, so the count is a total since construction and not the number of
    // new connections.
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
    // An empty result could also come from the deadline; the count is what proves that no
    // connection was tried.
    EXPECT_EQ(silent.connections(), 0);
  }
  // Without it the reader connects, and a server that never answers gives no titles
  // once the deadline has passed.
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(meeting::titles({kMeetingPid}, 300ms).empty());
  // The total was 0 before this call, so the one connection is its own.
  EXPECT_EQ(silent.connections(), 1);
}

}  // namespace
