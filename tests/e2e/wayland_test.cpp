// The client under a Wayland compositor with no XWayland (weston, headless): it starts
// and paints, says once what this desktop does not grant, a second launch brings a
// minimised main window back, and the window's size and maximised state outlive a
// restart while its position is left to the compositor. Under X11 a second launch's
// startup id reaches the running window.
#include "harness.hpp"
#include "wayland_fixture.hpp"
#include "shell_store.hpp"
#include "weston.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::e2e {
namespace {

constexpr const char* kTitle = "Ostrel";

std::string script(const std::string& steps) { return R"({"mode":"script","steps":[)" + steps + "]}"; }

class UnderWayland : public UnderCompositor<Weston> {
 protected:
  std::filesystem::path artifact(const std::string& name) const {
    return std::filesystem::path(OSTREL_E2E_ARTIFACTS) / ("wayland-" + name + ".png");
  }
};

TEST_F(UnderWayland, StartsPaintsAndLogsOnceWhatTheDesktopDoesNotGrant) {
  AppProcess app(kE2eApp, options(R"({"mode":"idle"})"));
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text() << app.output_text();
  ASSERT_TRUE(eventually([&] { return compositor_->shows(kTitle); }, 30s)) << compositor_->scene();
  const auto shown = compositor_->window(kTitle);
  EXPECT_EQ(shown->width, 1200);
  EXPECT_EQ(shown->height, 800);

  auto limits = app.wait_for_log("Wayland 会话不允许:", 10s);
  ASSERT_TRUE(limits) << app.log_text();
  EXPECT_NE(limits->find("[ostrel_client_lib::shell::desktop][INFO]"), std::string::npos) << *limits;
  for (const char* what : {"置顶", "窗口定位", "全局快捷键"}) EXPECT_NE(limits->find(what), std::string::npos) << what;
  const std::string log = app.log_text();
  EXPECT_EQ(log.find("Wayland 会话不允许:"), log.rfind("Wayland 会话不允许:")) << "logged more than once";

  auto shot = compositor_->screenshot(artifact("main"));
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->deviation, 0.02) << "the screen is one flat colour";
}

TEST_F(UnderWayland, SecondLaunchWithATokenBringsBackTheMinimisedMainWindow) {
  AppProcess app(kE2eApp, options(script(R"({"name":"minimize","command":"plugin:window|minimize","args":{}})")));
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  ASSERT_TRUE(eventually([&] { return !compositor_->shows(kTitle); }, 30s)) << "never minimised\n"
                                                                            << compositor_->scene();

  EXPECT_EQ(app.launch_again_with({}, {{"XDG_ACTIVATION_TOKEN", "e2e-activation-token"}}), 0);
  EXPECT_TRUE(eventually([&] { return compositor_->shows(kTitle); }, 30s)) << "still minimised\n"
                                                                           << compositor_->scene();
  // Brought back as it was, not as a new window of the configured size elsewhere.
  const auto shown = compositor_->window(kTitle);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 1200);
}

// The widget's "Open Ostrel" asks for the main window without any token of a launch.
TEST_F(UnderWayland, TheWidgetsShowMainBringsBackTheMinimisedMainWindow) {
  AppProcess app(kE2eApp, options(script(R"({"name":"minimize","command":"plugin:window|minimize","args":{}},
      {"name":"show-main","command":"shell_show_main","args":{},"sleepMs":5000})")));
  ASSERT_TRUE(eventually([&] { return app.wait_for_report("minimize", 0ms) && !compositor_->shows(kTitle); }, 30s))
      << "never minimised\n"
      << compositor_->scene();
  ASSERT_TRUE(app.wait_for_report("show-main")) << app.log_text();
  EXPECT_TRUE(eventually([&] { return compositor_->shows(kTitle); }, 30s)) << "still minimised\n"
                                                                           << compositor_->scene();
}

TEST_F(UnderWayland, MainWindowKeepsItsSizeAndMaximisedStateAcrossRestarts) {
  AppProcess app(kE2eApp, options(script("")));
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  const auto stored_size_becomes = [&](int width, int height) {
    return eventually(
        [&] {
          auto bounds = stored_setting(app, "window.main.bounds");
          return bounds && (*bounds)["w"] == width && (*bounds)["h"] == height;
        },
        30s);
  };
  // The size is stored as soon as the window has one; the position is nobody's to know.
  ASSERT_TRUE(stored_size_becomes(1200, 800)) << app.log_text();

  app.start_again(
      script(R"({"name":"grow","command":"e2e_set_inner_size","args":{"label":"main","width":1000,"height":700}})"));
  ASSERT_TRUE(app.wait_for_report("grow")) << app.log_text();
  ASSERT_TRUE(stored_size_becomes(1000, 700))
      << stored_setting(app, "window.main.bounds").value_or(json::Value()).dump();

  app.start_again(script(R"({"name":"size-after-restart","command":"plugin:window|inner_size","args":{}},
                            {"name":"maximize","command":"plugin:window|toggle_maximize","args":{}})"));
  auto size = app.wait_for_report("size-after-restart");
  ASSERT_TRUE(size) << app.log_text();
  EXPECT_EQ((*size)["value"]["width"], 1000) << size->dump();
  EXPECT_EQ((*size)["value"]["height"], 700) << size->dump();
  ASSERT_TRUE(
      eventually([&] { return compositor_->window(kTitle) && compositor_->window(kTitle)->width == 1600; }, 30s))
      << "never maximised\n"
      << compositor_->scene();
  // A maximised window's size is not the one to come back to.
  EXPECT_EQ((*stored_setting(app, "window.main.bounds"))["w"], 1000);

  app.start_again(script(R"({"name":"maximized-after-restart","command":"plugin:window|is_maximized","args":{}})"));
  auto maximized = app.wait_for_report("maximized-after-restart");
  ASSERT_TRUE(maximized) << app.log_text();
  EXPECT_EQ((*maximized)["value"], true);
  EXPECT_TRUE(
      eventually([&] { return compositor_->window(kTitle) && compositor_->window(kTitle)->width == 1600; }, 30s))
      << compositor_->scene();
}

TEST(SecondLaunchUnderX11, HandsItsStartupIdToTheRunningWindow) {
  Display display;
  SessionBus bus;
  AppOptions o;
  o.display = &display;
  o.bus = &bus;
  o.config = R"({"mode":"idle"})";
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = main_window_id(env)).has_value(); }, 30s));

  const std::string id = "e2e-launcher-42_TIME4242";
  EXPECT_EQ(app.launch_again_with({}, {{"DESKTOP_STARTUP_ID", id}}), 0);
  EXPECT_TRUE(eventually(
      [&] {
        auto property = run_tool({"xprop", "-id", *main, "_NET_STARTUP_ID"}, env);
        return property && property->find('"' + id + '"') != std::string::npos;
      },
      30s));
}

}  // namespace
}  // namespace ostrel::e2e
