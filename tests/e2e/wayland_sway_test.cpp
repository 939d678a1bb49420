// The client under sway, a compositor that raises a window only for a valid activation
// token and offers layer surfaces: a second launch that brings a stale token (a terminal
// keeps the one it was started with, and compositors expire them within seconds) or one
// already used still raises the main window, and the widget that appears for a
// recording is a layer surface of its own name that leaves the keyboard where it was.
#include "harness.hpp"
#include "wayland_fixture.hpp"
#include "wayland_sway.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

class UnderSway : public UnderCompositor<Sway> {
 protected:
  std::optional<json::Value> main_window() const {
    return compositor_->view(
        [](const json::Value& node) { return node["app_id"] == "app.ostrel.client" && node["name"] == "Ostrel"; });
  }
  bool main_focused() const {
    auto main = main_window();
    return main && (*main)["focused"] == true;
  }
};

TEST_F(UnderSway, SecondLaunchWithAStaleOrUsedTokenStillRaisesTheWindow) {
  AppProcess app(kE2eApp, options(R"({"mode":"idle"})"));
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  ASSERT_TRUE(eventually([&] { return main_focused(); }, 30s)) << compositor_->tree().value_or(json::Value()).dump();
  // The user has worked in the window, then gone to another workspace.
  ASSERT_TRUE(compositor_->click(800, 500));
  for (int launch = 0; launch < 2; ++launch) {
    ASSERT_TRUE(compositor_->command("workspace " + std::to_string(launch + 2)));
    ASSERT_TRUE(eventually([&] { return !main_focused(); }, 30s)) << "launch " << launch;
    EXPECT_EQ(app.launch_again_with({}, {{"XDG_ACTIVATION_TOKEN", "stale-token-123"}}), 0);
    EXPECT_TRUE(eventually([&] { return main_focused(); }, 30s)) << "launch " << launch << " left the window down\n"
                                                                 << compositor_->log_text().substr(0, 4000);
  }
}

TEST_F(UnderSway, TheWidgetOfARecordingLeavesTheFocusWhereItWas) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  auto o = options(R"({"mode":"script","listen":["recording://state"],"steps":[
      {"name":"policy","command":"widget_set_policy","args":{"policy":"always"}},
      {"name":"start","command":"shell_dispatch","args":{"action":"start_recording"}},
      {"name":"recording","event":"recording://state"}]})");
  o.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("recording")) << app.log_text();

  // A surface of the overlay layer that takes no keyboard, named so a compositor's layer
  // rule can match it alone.
  const std::string surface = "new layer surface: namespace app.ostrel.client.widget layer 3";
  ASSERT_TRUE(eventually([&] { return compositor_->log_text().find(surface) != std::string::npos; }, 60s))
      << compositor_->log_text().substr(0, 6000);
  EXPECT_FALSE(compositor_->view([](const json::Value& node) {
    return node["app_id"] == "app.ostrel.client" && node["name"] != "Ostrel";
  })) << "the widget is a window among the others";
  // It shows in its corner (the output's bottom right, 24 pixels in) once its page has
  // painted there.
  const auto shot_file = std::filesystem::path(OSTREL_E2E_ARTIFACTS) / "sway-widget.png";
  const auto corner_file = std::filesystem::path(OSTREL_E2E_ARTIFACTS) / "sway-widget-corner.png";
  ASSERT_TRUE(eventually(
      [&] {
        if (!compositor_->screenshot(shot_file)) return false;
        if (!run_tool({"convert", shot_file.string(), "-crop", "360x64+1216+912", "+repage", corner_file.string()}, {},
                      30s))
          return false;
        auto corner = measure_image(corner_file);
        return corner && corner->deviation > 0.02;
      },
      60s))
      << app.log_text();
  EXPECT_TRUE(main_focused()) << compositor_->tree().value_or(json::Value()).dump();
  app.stop();
}

// Half of a 1600-pixel output is narrower than the window's configured minimum (960).
// What the window tells the compositor its size is (its window geometry, as the
// protocol log of the client shows it) must fit the column it is given.
TEST_F(UnderSway, TiledBesideAnotherWindowTheMainWindowFitsItsColumn) {
  auto o = options(R"({"mode":"idle"})");
  o.env["WAYLAND_DEBUG"] = "client";
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  ASSERT_TRUE(eventually([&] { return main_focused(); }, 30s));
  const auto widest_since = [&](std::size_t from) {
    // "xdg_surface@N.set_window_geometry(x, y, width, height)" sent since `from`.
    const std::string out = app.output_text();
    int last = -1;
    for (auto at = out.find(".set_window_geometry(", from); at != std::string::npos;
         at = out.find(".set_window_geometry(", at + 1)) {
      int x = 0, y = 0, w = 0, h = 0;
      if (std::sscanf(out.c_str() + at, ".set_window_geometry(%d, %d, %d, %d)", &x, &y, &w, &h) == 4) last = w;
    }
    return last;
  };
  const std::size_t before = app.output_text().size();
  auto env = compositor_->client_env();
  env["XDG_RUNTIME_DIR"] = app.home().string();
  Child neighbour({OSTREL_E2E_DRAG_SOURCE}, env);
  ASSERT_TRUE(eventually(
      [&] {
        auto main = main_window();
        return main && (*main)["rect"]["width"] == 800;
      },
      30s))
      << compositor_->tree().value_or(json::Value()).dump();
  EXPECT_TRUE(eventually(
      [&] {
        const int w = widest_since(before);
        return w > 0 && w <= 800;
      },
      30s))
      << "the window kept " << widest_since(before) << " pixels";
  EXPECT_TRUE(compositor_->screenshot(std::filesystem::path(OSTREL_E2E_ARTIFACTS) / "sway-tiled.png"));
}

}  // namespace
}  // namespace ostrel::e2e
