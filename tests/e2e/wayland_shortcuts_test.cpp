// Global shortcuts under Wayland (weston, headless, no XWayland) through the desktop
// portal's GlobalShortcuts interface, served on the test's private session bus by a
// stand-in that grants or refuses as a user would: the user's keys are offered as the
// preferred triggers, a press the portal reports fires the shortcut's action, and what
// the desktop granted (or refused, or cannot do without a portal) is what the client
// tells Settings. Under X11 too, a grab another program holds at start is told as
// refused.
#include "harness.hpp"
#include "wayland_fixture.hpp"
#include "shell_store.hpp"
#include "wayland_portal.hpp"
#include "weston.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel::e2e {
namespace {

constexpr const char* kPair = R"({"toggleRecording":"Alt+Shift+F9","togglePause":"Ctrl+Alt+P"})";

std::string script(const std::string& steps) {
  return R"({"mode":"script","listen":["shortcuts://changed","recording://state","recording://error"],"steps":[)" +
         steps + "]}";
}

// The grants of a status answer (a step's report or the event's payload), by action.
std::map<std::string, json::Value> grants(const json::Value& status) {
  std::map<std::string, json::Value> out;
  for (const auto& g : status["shortcuts"]) out[g["action"].get<std::string>()] = g;
  return out;
}

// The status once no shortcut waits for the desktop: the step's answer, or the change
// the client announced after it.
std::optional<json::Value> settled_status(const AppProcess& app, const std::string& step) {
  auto answered = app.wait_for_report(step);
  if (!answered) return std::nullopt;
  auto settled = [](const json::Value& status) {
    for (const auto& g : status["shortcuts"])
      if (g["state"] == "pending") return false;
    return true;
  };
  if (settled((*answered)["value"])) return (*answered)["value"];
  std::optional<json::Value> found;
  eventually(
      [&] {
        for (const auto& change : app.reports("event:shortcuts://changed"))
          if (settled(change)) found = change;
        return found.has_value();
      },
      60s);
  return found;
}

using ShortcutsUnderWayland = UnderCompositor<Weston>;

TEST_F(ShortcutsUnderWayland, GrantedShortcutsAreTheUsersKeysAndFireTheirActions) {
  ShortcutPortal portal(bus_, ShortcutPortal::Answer::Grant);
  AppProcess app(kE2eApp, options(script(std::string(R"({"name":"status","command":"shortcuts_status","args":{}},
      {"name":"set","command":"shortcuts_set","args":{"config":)") +
                                         kPair + R"(}},
      {"name":"status-after-set","command":"shortcuts_status","args":{}})")));

  // At the start the stored pair (here the defaults) is offered, in the portal's words.
  const auto binds = portal.wait_for_binds(2, 60s);
  ASSERT_EQ(binds.size(), 2u) << app.log_text();
  ASSERT_EQ(binds[0].size(), 2u);
  EXPECT_EQ(binds[0][0].id, "toggleRecording");
  EXPECT_EQ(binds[0][0].preferred_trigger, "CTRL+SHIFT+r");
  EXPECT_FALSE(binds[0][0].description.empty());
  EXPECT_EQ(binds[0][1].id, "togglePause");
  EXPECT_EQ(binds[0][1].preferred_trigger, "CTRL+SHIFT+p");
  // A changed pair is offered as the user wrote it, and replaces the session before.
  ASSERT_EQ(binds[1].size(), 2u);
  EXPECT_EQ(binds[1][0].preferred_trigger, "ALT+SHIFT+F9");
  EXPECT_EQ(binds[1][1].preferred_trigger, "CTRL+ALT+p");

  auto set = app.wait_for_report("set");
  ASSERT_TRUE(set) << app.log_text();
  EXPECT_EQ((*set)["value"], json::Value::array()) << set->dump();
  auto stored = stored_setting(app, "shortcuts.config");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["toggleRecording"], "Alt+Shift+F9");
  EXPECT_EQ((*stored)["togglePause"], "Ctrl+Alt+P");
  EXPECT_TRUE(eventually([&] { return portal.closed_sessions() == 1; }, 30s));

  auto status = settled_status(app, "status-after-set");
  ASSERT_TRUE(status) << app.log_text();
  EXPECT_EQ((*status)["mechanism"], "portal");
  auto granted = grants(*status);
  EXPECT_EQ(granted["toggleRecording"]["state"], "granted") << status->dump();
  EXPECT_EQ(granted["toggleRecording"]["trigger"], "Press ALT+SHIFT+F9");
  EXPECT_EQ(granted["togglePause"]["trigger"], "Press CTRL+ALT+p");

  // No sound server here: the recording that the press starts fails, and says so.
  portal.press("toggleRecording");
  EXPECT_TRUE(eventually(
      [&] {
        return !app.reports("event:recording://error").empty() || !app.reports("event:recording://state").empty();
      },
      60s))
      << app.log_text();

  auto limits = app.wait_for_log("Wayland 会话不允许:", 30s);
  ASSERT_TRUE(limits) << app.log_text();
  EXPECT_EQ(limits->find("全局快捷键"), std::string::npos) << *limits;
}

TEST_F(ShortcutsUnderWayland, RefusedShortcutsAreSaidSoAndNothingIsStored) {
  ShortcutPortal portal(bus_, ShortcutPortal::Answer::Refuse);
  AppProcess app(kE2eApp, options(script(std::string(R"({"name":"set","command":"shortcuts_set","args":{"config":)") +
                                         kPair + R"(}}, {"name":"status","command":"shortcuts_status","args":{}})")));
  auto set = app.wait_for_report("set");
  ASSERT_TRUE(set) << app.log_text();
  const auto& errors = (*set)["value"];
  ASSERT_EQ(errors.size(), 2u) << set->dump();
  EXPECT_EQ(errors[0]["action"], "toggleRecording");
  EXPECT_EQ(errors[0]["code"], "register_failed");
  EXPECT_EQ(errors[1]["action"], "togglePause");
  EXPECT_FALSE(stored_setting(app, "shortcuts.config").has_value());

  auto status = settled_status(app, "status");
  ASSERT_TRUE(status) << app.log_text();
  EXPECT_EQ((*status)["mechanism"], "portal");
  for (const auto& [action, grant] : grants(*status)) EXPECT_EQ(grant["state"], "refused") << action;
  EXPECT_TRUE(app.wait_for_log("快捷键 CommandOrControl+Shift+R 注册失败:", 30s)) << app.log_text();
  // Each refused session is given back.
  EXPECT_TRUE(eventually([&] { return portal.closed_sessions() == 2; }, 30s));
}

TEST_F(ShortcutsUnderWayland, WithoutThePortalNoShortcutIsClaimed) {
  AppProcess app(kE2eApp, options(script(R"({"name":"status","command":"shortcuts_status","args":{}},
      {"name":"support","command":"shell_desktop_support","args":{}})")));
  auto status = app.wait_for_report("status");
  ASSERT_TRUE(status) << app.log_text();
  EXPECT_EQ((*status)["value"]["mechanism"], "unavailable");
  for (const auto& [action, grant] : grants((*status)["value"])) EXPECT_EQ(grant["state"], "refused") << action;
  auto support = app.wait_for_report("support");
  ASSERT_TRUE(support) << app.log_text();
  EXPECT_EQ((*support)["value"]["globalShortcuts"], false);
}

TEST(ShortcutsUnderX11, AGrabAnotherProgramHoldsAtStartIsToldAsRefused) {
  Display display;
  SessionBus bus;
  AppOptions o;
  o.display = &display;
  o.bus = &bus;
  o.config = std::string(R"({"mode":"script","steps":[{"name":"set","command":"shortcuts_set","args":{"config":)") +
             kPair + "}}]}";
  AppProcess app(kE2eApp, o);
  auto set = app.wait_for_report("set");
  ASSERT_TRUE(set) << app.log_text();
  ASSERT_EQ((*set)["value"], json::Value::array()) << set->dump();

  // Another program takes Ctrl+Alt+P before the next start.
  app.stop();
  TempDir temp;
  Child holder({OSTREL_E2E_GRAB_KEY}, {{"DISPLAY", display.name()}}, temp.path / "grab.txt");
  ASSERT_TRUE(eventually(
      [&] { return fs::read_file(temp.path / "grab.txt").value_or("").find("grabbed") != std::string::npos; }, 10s));
  app.start_again(R"({"mode":"script","steps":[{"name":"status","command":"shortcuts_status","args":{}}]})");
  auto status = app.wait_for_report("status");
  ASSERT_TRUE(status) << app.log_text();
  EXPECT_EQ((*status)["value"]["mechanism"], "keyGrab");
  auto told = grants((*status)["value"]);
  EXPECT_EQ(told["toggleRecording"]["state"], "granted");
  EXPECT_EQ(told["toggleRecording"]["trigger"], "Alt+Shift+F9");
  EXPECT_EQ(told["togglePause"]["state"], "refused") << status->dump();
}

}  // namespace
}  // namespace ostrel::e2e
