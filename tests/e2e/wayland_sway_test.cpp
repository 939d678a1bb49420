// The client under sway, a compositor that raises a window only for a valid activation
// token: a second launch that brings a stale token (a terminal keeps the one it was
// started with, and compositors expire them within seconds) or one already used still
// raises the main window.
#include "harness.hpp"
#include "wayland_sway.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

class UnderSway : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      sway_.emplace();
    } catch (const std::exception& e) {
      GTEST_SKIP() << e.what();
    }
  }

  AppOptions options(const std::string& config) const {
    AppOptions o;
    o.bus = &bus_;
    o.config = config;
    o.env = sway_->client_env();
    return o;
  }

  std::optional<json::Value> main_window() const {
    return sway_->view([](const json::Value& node) {
      return node["app_id"] == "app.ostrel.client" && node["name"] == "Ostrel";
    });
  }
  bool main_focused() const {
    auto main = main_window();
    return main && (*main)["focused"] == true;
  }

  std::optional<Sway> sway_;
  SessionBus bus_;
};

TEST_F(UnderSway, SecondLaunchWithAStaleOrUsedTokenStillRaisesTheWindow) {
  AppProcess app(kE2eApp, options(R"({"mode":"idle"})"));
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  ASSERT_TRUE(eventually([&] { return main_focused(); }, 30s)) << sway_->tree().value_or(json::Value()).dump();
  // The user has worked in the window, then gone to another workspace.
  ASSERT_TRUE(sway_->click(800, 500));
  for (int launch = 0; launch < 2; ++launch) {
    ASSERT_TRUE(sway_->command("workspace " + std::to_string(launch + 2)));
    ASSERT_TRUE(eventually([&] { return !main_focused(); }, 30s)) << "launch " << launch;
    EXPECT_EQ(app.launch_again_with({}, {{"XDG_ACTIVATION_TOKEN", "stale-token-123"}}), 0);
    EXPECT_TRUE(eventually([&] { return main_focused(); }, 30s))
        << "launch " << launch << " left the window down\n" << sway_->log_text().substr(0, 4000);
  }
}

}  // namespace
}  // namespace ostrel::e2e
