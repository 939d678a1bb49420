// The tray through the real client: the indicator library's item as a real host and
// watcher see it on a private session bus (its icon, title and dbusmenu layout, clicks
// sent as dbusmenu events), the labels command, and the client without a host or
// without the library.
#include "harness.hpp"
#include "shell_store.hpp"
#include "tray_peer.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/fs.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

// Xvfb with openbox, a private bus, a tray peer on both, and the options of a client
// started there.
struct Desktop {
  explicit Desktop(bool with_host = true) : peer(display, bus, with_host) {}
  AppOptions client(std::vector<std::string> args = {}) const {
    AppOptions options;
    options.display = &display;
    options.bus = &bus;
    options.args = std::move(args);
    return options;
  }
  Display display;
  SessionBus bus;
  TrayPeer peer;
};

// Started with "--hidden" beside a host: the main window is never mapped, the tray
// shows the idle menu in English, a click on the disabled "pause" does nothing, and
// "open" maps the main window.
TEST(Tray, AHiddenStartIsReachedThroughTheTrayMenu) {
  Desktop desk;
  auto& peer = desk.peer;
  AppProcess app(kE2eApp, desk.client({"--hidden"}));
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  EXPECT_NE(app.main_window_viewable(), true);

  const auto layout = peer.layout();
  EXPECT_EQ(labels_of(layout), (std::vector<std::string>{"Open Ostrel", "", "Start recording", "Pause", "", "Quit"}));
  ASSERT_EQ(layout.size(), 6u);
  EXPECT_FALSE(layout[3].enabled);
  EXPECT_TRUE(layout[2].enabled);
  EXPECT_EQ(peer.item_text("Title"), "Ostrel");
  const auto icon = peer.item_text("IconName");
  ASSERT_TRUE(icon);
  EXPECT_EQ(stdfs::path(*icon).filename(), "plain.png");
  struct stat st {};
  ASSERT_EQ(::stat(stdfs::path(*icon).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(peer.click("Pause"));
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(app.main_window_viewable(), true);
  EXPECT_EQ(labels_of(peer.layout())[2], "Start recording");

  EXPECT_TRUE(peer.click("Open Ostrel"));
  EXPECT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));
  EXPECT_FALSE(app.wait_exit(0ms));
}

// A panel slow to come up, as at login or on a loaded machine: its watcher answers
// seconds after the client asked, or appears only after the client started. The
// "--hidden" start waits for its host and stays in the tray; the main window is not
// shown meanwhile, nor once the host is there.
TEST(Tray, AHiddenStartWaitsForAPanelThatIsLate) {
  struct Case {
    const char* name;
    bool started_late;                // else on the bus from the start, not answering
    std::chrono::milliseconds delay;  // from the page's start, after the setup step asked the watcher
  } cases[] = {
      {"a watcher that answers late", false, 1s},
      {"a watcher that appears late", true, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Display display;
    SessionBus bus;
    std::optional<TrayPeer> peer;
    if (!c.started_late) {
      peer.emplace(display, bus, true);
      peer->pause();
    }
    AppOptions options;
    options.display = &display;
    options.bus = &bus;
    options.args = {"--hidden"};
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
    std::this_thread::sleep_for(c.delay);
    EXPECT_NE(app.main_window_viewable(), true) << "shown before the panel answered";
    if (peer) peer->resume();
    else peer.emplace(display, bus, true);
    ASSERT_TRUE(peer->wait_for_item()) << app.log_text() << peer->describe();
    std::this_thread::sleep_for(2s);
    EXPECT_NE(app.main_window_viewable(), true) << app.log_text();

    ASSERT_TRUE(eventually([&] { return peer->layout().size() == 6; }, 20s)) << peer->describe();
    EXPECT_TRUE(peer->click("Open Ostrel"));
    EXPECT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));
  }
}

// The labels replace the menu's texts and the title at once; absent keys go back to
// English; unreadable labels change nothing.
TEST(Tray, LabelsRebuildTheMenu) {
  Desktop desk;
  auto& peer = desk.peer;
  auto set = [](const std::string& name, json::Value labels) {
    return json::Value{{"name", name}, {"command", "shell_set_labels"}, {"args", {{"labels", std::move(labels)}}}};
  };
  json::Value steps = json::Value::array(
      {json::Value{{"sleepMs", 300}}, set("full", {{"open", "Öffnen"}, {"quit", "Beenden"}, {"tooltipIdle", "Bereit"}}),
       set("null", nullptr), set("number", 5), set("null-member", {{"open", nullptr}}),
       set("too-many", json::Value(std::vector<std::string>(24, "x"))),
       set("only-quit", {{"quit", "Schluss"}, {"tooltipIdle", "Bereit"}})});
  AppOptions options = desk.client();
  options.config = json::Value{{"mode", "script"}, {"steps", steps}}.dump();
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  EXPECT_EQ((*app.wait_for_report("full"))["value"], nullptr);
  for (const char* bad : {"null", "number", "null-member", "too-many"}) {
    auto error = (*app.wait_for_report(bad))["error"];
    ASSERT_TRUE(error.is_string()) << bad;
    EXPECT_NE(error.get<std::string>().find("invalid args `labels` for command `shell_set_labels`"), std::string::npos)
        << error;
  }
  ASSERT_TRUE(peer.wait_for_item()) << peer.describe();
  EXPECT_TRUE(eventually([&] { return peer.item_text("Title") == "Bereit"; }, 10s));
  EXPECT_EQ(labels_of(peer.layout()),
            (std::vector<std::string>{"Open Ostrel", "", "Start recording", "Pause", "", "Schluss"}));
  EXPECT_EQ(app.output_text().find("Gtk-CRITICAL"), std::string::npos) << app.output_text();
}

// A panel that starts after the client (as at login) or restarts still shows the item,
// with its menu.
TEST(Tray, AWatcherThatComesLaterOrRestartsListsTheItem) {
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "started after the client" : "restarted");
    Display display;
    SessionBus bus;
    std::optional<TrayPeer> peer;
    if (!late) peer.emplace(display, bus, true);
    AppOptions options;
    options.display = &display;
    options.bus = &bus;
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s)) << app.log_text();
    if (late) {
      std::this_thread::sleep_for(8s);  // the tray is long made
      peer.emplace(display, bus, true);
    } else {
      ASSERT_TRUE(peer->wait_for_item()) << app.log_text() << peer->describe();
      peer->restart();
    }
    ASSERT_TRUE(peer->wait_for_item()) << app.log_text() << peer->describe();
    EXPECT_TRUE(eventually([&] { return labels_of(peer->layout()).size() == 6; }, 30s)) << peer->describe();
  }
}

// Without a host, with a watcher that never answers, or without the indicator library,
// a "--hidden" start keeps the main window on screen.
TEST(Tray, WithoutAnyoneToShowItTheWindowStays) {
  struct Case {
    const char* name;
    bool host;
    bool answers;
    const char* library;  // none: the usual names
  } cases[] = {
      {"a watcher without host", false, true, nullptr},
      {"a watcher that never answers", true, false, nullptr},
      {"no indicator library", true, true, "libostrel-no-such-indicator.so.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desk(c.host);
    if (!c.answers) desk.peer.pause();
    AppOptions options = desk.client({"--hidden"});
    if (c.library) options.env["OSTREL_TEST_TRAY_LIBRARY"] = c.library;
    options.config =
        json::Value{{"mode", "script"},
                    {"steps", json::Value::array({json::Value{{"name", "labels"},
                                                              {"command", "shell_set_labels"},
                                                              {"args", {{"labels", {{"quit", "Q"}}}}}}})}}
            .dump();
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
    EXPECT_EQ((*app.wait_for_report("labels"))["value"], nullptr);
    EXPECT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));
    const std::string log = app.log_text();
    const auto warning = log.find("[ostrel_client_lib::shell::tray][WARN] 无法创建系统托盘:");
    if (c.library) {
      EXPECT_NE(warning, std::string::npos) << log;
      EXPECT_EQ(log.find("无法创建系统托盘:", log.find('\n', warning)), std::string::npos) << "more than one warning";
    } else {
      EXPECT_EQ(warning, std::string::npos) << log;
    }
  }
}

// One pixel of a PNG as 0xRRGGBBAA.
std::optional<std::uint32_t> pixel(const std::string& png, int x, int y) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!image) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * 4;
  std::uint32_t value = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  g_object_unref(image);
  return value;
}

// A desktop whose client hears a private sound server with a talking default microphone.
struct SoundDesktop : Desktop {
  std::expected<audio::testing::PulseServer, std::string> pulse = audio::testing::sine_mic_server();
  AppOptions client() const {
    AppOptions options = Desktop::client();
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    return options;
  }
};

// The menu drives the recording, and icon, menu and title follow its state: the red dot
// while recording, amber while paused, none once stopped; "quit" while idle exits.
TEST(Tray, TheMenuControlsTheRecordingAndShowsItsState) {
  SoundDesktop desk;
  ASSERT_TRUE(desk.pulse) << desk.pulse.error();
  auto& peer = desk.peer;
  AppOptions options = desk.client();
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
  ASSERT_TRUE(eventually([&] { return peer.layout().size() == 6; }, 20s));

  struct Step {
    const char* click;
    const char* icon;
    const char* toggle;
    const char* pause;
    bool pause_enabled;
    const char* title;
    std::uint32_t dot;  // the pixel at (23, 23) of the 32 x 32 icon
  } steps[] = {
      {"Start recording", "recording.png", "Stop recording", "Pause", true, "Ostrel \u2014 recording", 0xDC2626FF},
      {"Pause", "paused.png", "Stop recording", "Resume", true, "Ostrel \u2014 paused", 0xF59E0BFF},
      {"Resume", "recording.png", "Stop recording", "Pause", true, "Ostrel \u2014 recording", 0xDC2626FF},
      {"Stop recording", "plain.png", "Start recording", "Pause", false, "Ostrel", 0},
  };
  std::optional<std::uint32_t> plain_pixel;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.click);
    ASSERT_TRUE(peer.click(step.click));
    ASSERT_TRUE(eventually(
        [&] {
          auto icon = peer.item_text("IconName");
          return icon && stdfs::path(*icon).filename() == step.icon;
        },
        30s))
        << app.log_text();
    // The state passes through "starting" and "stopping" on its way: wait for the
    // menu of the state the click leads to.
    ASSERT_TRUE(eventually(
        [&] {
          const auto layout = peer.layout();
          return labels_of(layout)[2] == step.toggle && layout[3].enabled == step.pause_enabled;
        },
        10s));
    const auto layout = peer.layout();
    EXPECT_EQ(layout[3].label, step.pause);
    EXPECT_EQ(layout[3].enabled, step.pause_enabled);
    EXPECT_EQ(peer.item_text("Title"), step.title);
    const auto dot = pixel(*peer.item_text("IconName"), 23, 23);
    ASSERT_TRUE(dot);
    if (step.dot) EXPECT_EQ(*dot, step.dot);
    else plain_pixel = dot;
  }
  EXPECT_NE(plain_pixel, 0xDC2626FFu);

  ASSERT_TRUE(peer.click("Quit"));
  EXPECT_EQ(app.wait_exit(20s), 0) << app.log_text();
}

// Closing the main window hides it into a tray that a host shows, with one notice
// across hides and restarts; once the host has gone, a close quits.
TEST(Tray, ACloseHidesOnlyIntoATraySomeoneShows) {
  Desktop desk;
  auto& peer = desk.peer;
  TempDir watch;
  Child monitor({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"},
                {{"DBUS_SESSION_BUS_ADDRESS", desk.bus.address()}, {"PATH", std::getenv("PATH")}},
                watch.path / "bus.log");
  AppProcess app(kE2eApp, desk.client());
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
  std::map<std::string, std::string> env{{"DISPLAY", desk.display.name()}, {"PATH", std::getenv("PATH")}};
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(run_tool({"wmctrl", "-c", "Ostrel"}, env));
    ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == false; }, 20s)) << app.log_text();
    EXPECT_FALSE(app.wait_exit(0ms));
    ASSERT_TRUE(peer.click("Open Ostrel"));
    ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));
  }
  EXPECT_EQ(stored_setting(app, "app.hidden-notice-shown"), json::Value(true));

  // The next start remembers that the notice was given: its hides stay silent too.
  const auto before = peer.item();
  ASSERT_TRUE(before);
  app.start_again("{}");
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = peer.item();
        return now && now->first != before->first && peer.layout().size() == 6;
      },
      60s))
      << app.log_text();
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s));
  ASSERT_TRUE(run_tool({"wmctrl", "-c", "Ostrel"}, env));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == false; }, 20s)) << app.log_text();
  ASSERT_TRUE(peer.click("Open Ostrel"));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));

  std::this_thread::sleep_for(500ms);
  const std::string notices = fs::read_file(watch.path / "bus.log").value_or("");
  const auto first = notices.find("Ostrel is still running");
  EXPECT_NE(first, std::string::npos) << notices;
  EXPECT_EQ(notices.find("Ostrel is still running", first + 1), std::string::npos) << notices;

  peer.stop();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(run_tool({"wmctrl", "-c", "Ostrel"}, env));
  EXPECT_EQ(app.wait_exit(20s), 0) << app.log_text();
}

// With "app.close-to-tray" false a close still hides while recording; idle, it quits.
TEST(Tray, WithCloseToTrayOffOnlyARecordingHides) {
  SoundDesktop desk;
  ASSERT_TRUE(desk.pulse) << desk.pulse.error();
  auto& peer = desk.peer;
  AppOptions options = desk.client();
  options.files[kStorePath] = store_with({{"app.close-to-tray", "false"}});
  options.config =
      R"({"mode":"script","steps":[],"listen":["recording://state","recording://error","recording://finished"]})";
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
  ASSERT_TRUE(eventually([&] { return peer.layout().size() == 6; }, 20s));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s));
  const std::map<std::string, std::string> env{{"DISPLAY", desk.display.name()}, {"PATH", std::getenv("PATH")}};
  const auto main = main_window_id(env);
  ASSERT_TRUE(main);
  auto icon_is = [&](const char* name) {
    return eventually(
        [&] {
          auto icon = peer.item_text("IconName");
          return icon && stdfs::path(*icon).filename() == name;
        },
        30s);
  };

  ASSERT_TRUE(peer.click("Start recording"));
  ASSERT_TRUE(icon_is("recording.png")) << app.log_text();
  // The icon turns red while the start is still under way; the close waits for the
  // recording itself.
  ASSERT_TRUE(app.wait_for_log(R"("state":"recording")", 30s)) << app.log_text();
  ASSERT_TRUE(run_tool({"wmctrl", "-i", "-c", *main}, env));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == false; }, 20s)) << app.log_text();
  EXPECT_FALSE(app.wait_exit(1s));

  ASSERT_TRUE(peer.click("Open Ostrel"));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 20s));
  ASSERT_TRUE(peer.click("Stop recording"));
  ASSERT_TRUE(icon_is("plain.png")) << app.log_text();
  ASSERT_TRUE(eventually(
      [&] {
        const auto labels = labels_of(peer.layout());
        return labels.size() == 6 && labels[2] == "Start recording";
      },
      30s));
  ASSERT_TRUE(run_tool({"wmctrl", "-i", "-c", *main}, env));
  EXPECT_EQ(app.wait_exit(20s), 0) << app.log_text();
}

// The tray's "quit" asks only while an upload is uploading or processing; pending,
// failed or finished ones let the client exit at once. Escape keeps it running; the
// confirming button exits without waiting for the upload.
TEST(Tray, QuitAsksOnlyWhileAnUploadIsInProgress) {
  using store::UploadState;
  struct Case {
    UploadState state;
    bool asks;
  } cases[] = {{UploadState::Pending, false},
               {UploadState::Failed, false},
               {UploadState::Done, false},
               {UploadState::Uploading, true},
               {UploadState::Processing, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(store::state_text(c.state)));
    Desktop desk;
    auto& peer = desk.peer;
    AppOptions options = desk.client();
    options.files[kStorePath] = store_file([&](store::Store& s) {
      ASSERT_TRUE(s.insert_recording_for({"r1", "Weekly", "mic", 1, "/nowhere/r1"}, std::nullopt));
      ASSERT_TRUE(s.set_status("r1", store::RecordingStatus::Ready, std::nullopt));
      ASSERT_TRUE(s.enqueue_upload("r1", 1));
      store::UploadUpdate update;
      update.state = c.state;
      update.progress = 0.5;
      update.now = 2;
      ASSERT_TRUE(s.update_upload("r1", update));
    });
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
    ASSERT_TRUE(eventually([&] { return peer.layout().size() == 6; }, 20s));
    ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s));
    const std::map<std::string, std::string> env{{"DISPLAY", desk.display.name()}, {"PATH", std::getenv("PATH")}};
    auto dialog = [&] {
      auto found = run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, env).value_or("");
      return found.substr(0, found.find('\n'));
    };

    ASSERT_TRUE(peer.click("Quit"));
    if (!c.asks) {
      EXPECT_EQ(app.wait_exit(20s), 0) << app.log_text();
      continue;
    }
    std::string asked;
    ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s)) << app.log_text();
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", asked}, env));
    ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}, env));
    ASSERT_TRUE(eventually([&] { return dialog().empty(); }, 10s));
    EXPECT_FALSE(app.wait_exit(1s));

    ASSERT_TRUE(peer.click("Quit"));
    ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s));
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", asked}, env));
    ASSERT_TRUE(run_tool({"xdotool", "key", "Tab", "Return"}, env));
    EXPECT_EQ(app.wait_exit(20s), 0) << app.log_text();
  }
}

}  // namespace
}  // namespace ostrel::e2e
