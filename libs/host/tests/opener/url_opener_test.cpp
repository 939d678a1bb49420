// The URL opener against GIO's real default handlers, chosen by the mimeapps.list of a
// private home: a desktop entry whose program records what it was given, a scheme with
// no handler, and a D-Bus activated handler on a private bus that never answers. The
// home is set up before anything in this program asks GIO for a folder.
#include "ostrel/host/url_opener.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/host/glib_ptr.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdlib>
#include <thread>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Serves both as the bus name and as the desktop entry's file name; D-Bus activation derives the
// one from the other, so they must agree.
constexpr const char* kStallName = "org.ostrel.Stall";

// A private session bus for the life of the program, stopped through its runner.
class PrivateBus {
 public:
  PrivateBus() {
    // process::run blocks for as long as the daemon lives, hence a thread of its own. It is
    // started in the constructor's body, when the mutex, the condition variable and the address
    // declared after it already exist.
    runner_ = std::thread([this] {
      process::run({.program = "dbus-daemon",
                    .args = {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                    .deadline = std::chrono::hours(1),
                    .out = process::Capture::none([this](std::string_view line) {
                      std::lock_guard lock(mutex_);
                      // The daemon is told to print its address to standard output, and that line
                      // arrives here on another thread than the one that waits below.
                      address_ = std::string(line);
                      cv_.notify_all();
                    }),
                    .err = process::Capture::none()},
                   stop_.get_token());
    });
    std::unique_lock lock(mutex_);
    // The predicate also covers an address that arrived before the wait began, whose notification
    // would otherwise be missed.
    if (!cv_.wait_for(lock, 20s, [&] { return !address_.empty(); })) throw std::runtime_error("no session bus");
  }
  ~PrivateBus() {
    // The stop comes before the join, since the runner returns only once the daemon has ended.
    stop_.request_stop();
    runner_.join();
  }
  std::string address() const {
    std::lock_guard lock(mutex_);
    return address_;
  }

 private:
  std::stop_source stop_;
  std::thread runner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string address_;
};

// The home: handlers for "recorded" and "https" (a script appending its argument to a
// file) and for "stall" (D-Bus activated under kStallName); no handler for "nohandler".
struct Home {
  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of their declaration.
  testing::TempDir dir;
  stdfs::path received = dir.path / "received.txt";
  stdfs::path log = dir.path / "test.log";

  Home() {
    const auto apps = dir.path / "data" / "applications";
    stdfs::create_directories(apps);
    stdfs::create_directories(dir.path / "config");
    const auto script = dir.path / "record.sh";
    // Appends one line for each call, so several URLs add up in the file. The quotes around $1
    // keep the shell from splitting the URL or expanding its ? and *.
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.string() + "'\n");
    stdfs::permissions(script, stdfs::perms::owner_all);
    // %u is replaced by a single URL, and the x-scheme-handler types tie the entry to its two
    // schemes.
    write(apps / "ostrel-test-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/recorded;x-scheme-handler/https;\n");
    // DBusActivatable makes GIO call the application's Open method over the bus instead of running
    // Exec.
    write(apps / (std::string(kStallName) + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=Stall\nDBusActivatable=true\nExec=/bin/true %u\n"
          "MimeType=x-scheme-handler/stall;\n");
    write(dir.path / "config" / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/recorded=ostrel-test-recorder.desktop\n"
          "x-scheme-handler/https=ostrel-test-recorder.desktop\n"
          "x-scheme-handler/stall=" +
              std::string(kStallName) + ".desktop\n");
    // GLib reads these folders once and keeps them, so a later change would have no effect. The
    // two DIRS variables name a folder that is not created, which hides the handlers installed on
    // the machine.
    setenv("HOME", dir.path.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir.path / "none").c_str(), 1);
    // Has to be in place before GIO first connects to the session bus, because that shared
    // connection is kept and reused.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    if (!log::init({.silenced_targets = {}, .to_stdout = false, .file = log, .max_file_bytes = 1u << 20}))
      throw std::runtime_error("no log");
  }
  static void write(const stdfs::path& path, const std::string& text) {
    if (!fs::write_atomic(path, text)) throw std::runtime_error("cannot write " + path.string());
  }
  // A log that cannot be read counts as empty text.
  std::string log_text() const { return fs::read_file(log).value_or(""); }

  // Although declared last, it is built before the constructor's body runs, which needs its
  // address, and it is stopped before the folder is removed.
  PrivateBus bus;
};

// The UI thread: the default main context, run on a thread of its own.
class UiLoop {
 public:
  UiLoop() {
    // Lets the constructor return only when app_ and loop_ are set; the thread may hold ready by
    // reference because the constructor waits for it.
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      app_ = std::make_unique<App>(AppConfig{});  // marks this thread as the UI thread
      // A null context means the default main context.
      loop_.reset(g_main_loop_new(nullptr, FALSE));
      ready.set_value();
      g_main_loop_run(loop_.get());
    });
    ready.get_future().wait();
  }
  ~UiLoop() {
    g_main_loop_quit(loop_.get());
    // The join has to come before the members go, as the thread uses both loop_ and app_ until its
    // loop returns.
    thread_.join();
  }

 private:
  std::thread thread_;
  std::unique_ptr<App> app_;
  GlibPtr<GMainLoop, g_main_loop_unref> loop_;
};

// Built on first use and kept until the program ends, so the environment, the log and the file of
// received URLs are shared by the tests in this program.
Home& home() {
  static Home instance;
  return instance;
}

// Owns kStallName on the private bus with the application interface, whose calls are
// queued on a context that nobody runs: the call is taken and never answered.
class StalledHandler {
 public:
  StalledHandler() {
    g_autoptr(GError) error = nullptr;
    // A connection of its own rather than GIO's shared one, so the opener meets this handler as a
    // separate peer on the bus.
    connection_.reset(g_dbus_connection_new_for_address_sync(
        home().bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection_) throw std::runtime_error(error->message);
    static const char* kXml =
        "<node><interface name='org.freedesktop.Application'>"
        "<method name='Open'><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/></method>"
        "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
        "</interface></node>";
    info_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
    // Even if it ran, this handler would return no reply; the call stays pending until the caller
    // gives up.
    static const GDBusInterfaceVTable vtable{+[](GDBusConnection*, const char*, const char*, const char*, const char*,
                                                 GVariant*, GDBusMethodInvocation*, gpointer) {},
                                             nullptr,
                                             nullptr,
                                             {}};
    // GIO dispatches an object's calls on the context that is the thread's default at
    // registration, so pushing idle_ just around this call is enough to strand them.
    g_main_context_push_thread_default(idle_.get());
    g_dbus_connection_register_object(connection_.get(), "/org/ostrel/Stall", info_->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_main_context_pop_thread_default(idle_.get());
    // The name is requested after the object is registered, so a caller that finds the name also
    // finds the object.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kStallName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw std::runtime_error(error->message);
  }
  // Closing the connection makes the bus drop the name.
  ~StalledHandler() { g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr); }

 private:
  GlibPtr<GMainContext, g_main_context_unref> idle_{g_main_context_new()};
  GlibPtr<GDBusNodeInfo, g_dbus_node_info_unref> info_;
  GObjectPtr<GDBusConnection> connection_;
};

class UrlOpener : public ::testing::Test {
 protected:
  // Sets the environment up before a test's body can reach GIO.
  UrlOpener() { home(); }
  // Counts only lines that end in a newline, so one that is still being written is left out:
  // "a\nb" gives just "a".
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    auto text = fs::read_file(home().received).value_or("");
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }
  // A successful open does not mean that the script has written its line yet, so the file is read
  // again every 20 ms for up to 20 seconds.
  bool eventually_received(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
      if (received().size() >= count) return true;
    return false;
  }
};

TEST_F(UrlOpener, TheDefaultHandlerGetsTheUrlUnchanged) {
  UiLoop ui;
  const std::vector<std::string> urls = {
      "recorded://host/path?state=S&code=C#f",
      "https://t.example/oidc/auth?client_id=a&redirect_uri=ostrel%3A%2F%2Fcallback"};
  for (const auto& url : urls) ASSERT_TRUE(open_url(url)) << url;
  ASSERT_TRUE(eventually_received(urls.size()));
  // The query, the fragment and the escapes such as %3A must all come through as they were given.
  EXPECT_EQ(received(), urls);
  EXPECT_EQ(home().log_text().find("cannot open"), std::string::npos) << home().log_text();
}

TEST_F(UrlOpener, FailuresAreReportedAndLoggedWithoutTheQuery) {
  UiLoop ui;
  StalledHandler stalled;
  struct Case {
    std::string url;
    std::chrono::milliseconds bound;
    std::string error_part;
  };
  // The second bound is short because the stalled handler never answers, so that case runs its
  // bound out in full.
  const std::vector<Case> cases = {
      {"nohandler://h.example/p?state=SECRET-1#SECRET-2", kOpenUrlBound, ""},
      {"stall://h.example/p?state=SECRET-3", 500ms, "no program took the URL within 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto begun = std::chrono::steady_clock::now();
    auto opened = open_url(c.url, c.bound);
    ASSERT_FALSE(opened);
    // Two seconds of slack above the bound allow for a slow machine while still catching a wait
    // without end.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, c.bound + 2s);
    EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << opened.error();
    // The marker stands in the query and the fragment; neither the returned error nor the log may
    // repeat it.
    EXPECT_EQ(opened.error().find("SECRET"), std::string::npos) << opened.error();
    const auto redacted = url::redacted(c.url);
    // The log still names the address in its redacted form, so a reader can tell which open
    // failed.
    EXPECT_NE(home().log_text().find("[ostrel_host][WARN] cannot open " + redacted + " in the default handler: "),
              std::string::npos)
        << home().log_text();
  }
  EXPECT_EQ(home().log_text().find("SECRET"), std::string::npos) << home().log_text();
}

TEST_F(UrlOpener, AWaiterIsBoundedWhenTheUiThreadDoesNotRun) {
  App app{AppConfig{}};  // this thread is the UI thread, and its loop never runs
  std::expected<void, std::string> opened;
  // The waiter must be another thread, as this one counts as the UI thread. Its result is read
  // only after the join, so it needs no lock.
  std::thread other([&] { opened = open_url("recorded://never?secret=1", 200ms); });
  other.join();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no program took the URL within 200 ms");
  EXPECT_FALSE(open_url("recorded://x")) << "on the UI thread itself it would wait for itself";
}

}  // namespace
}  // namespace ostrel::host
