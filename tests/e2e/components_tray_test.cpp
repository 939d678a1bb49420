// Menus and tray items made by the page through the real bridge, as a StatusNotifier
// watcher on a private bus sees them beside the client's own tray: their layout, title
// and icon, clicks sent as dbusmenu events reaching the page, and their removal.
#include "script_run.hpp"
#include "tray_peer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace ostrel::e2e {
namespace {

// Shorthand for one scripted bridge call. The page reports the outcome under the step's name, and
// a later argument such as "$tray.0" stands for a part of that earlier result, so renaming a step
// means changing each "$" reference and each wait_for_report that uses it.
json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return script_step(name, command, std::move(args));
}

// The script runs through "rename" without help, then stops at its first wait for a menu event.
// The checks of layout, title and icon belong in that pause: once the clicks are sent, the page
// goes on to remove the tray.
TEST(ComponentTray, APagesTrayItemStandsBesideTheClientsOwnAndItsClicksReachThePage) {
  Display display;
  SessionBus bus;
  TrayPeer peer(display, bus, false);
  // The order matters further down: "$items.0" and "$items.2" pick the first entry and the check
  // item, and the separator takes index 1 with an empty label.
  const json::Value items = json::Value::array({
      {{"id", "hello"}, {"text", "Say hello"}, {"accelerator", "Ctrl+H"}},
      {{"kind", "Predefined"}, {"item", "Separator"}},
      {{"kind", "Check"}, {"id", "mute"}, {"text", "Mute"}},
      {{"id", "off"}, {"text", "Not now"}, {"enabled", false}},
  });
  // Four pixels of four bytes each give the 16 values that a 2 x 2 RGBA image needs.
  json::Value red = json::Value::array();
  for (int i = 0; i < 4; ++i)
    for (int b : {255, 0, 0, 255}) red.push_back(b);
  // Steps with an "event" and no command hold the script until a menu event comes. There are
  // three, one for each click that should arrive: two from the tray and one from the pop-up.
  json::Value config{
      {"mode", "script"},
      {"listen", json::Value::array({"menu-event"})},
      {"steps",
       json::Value::array({
           step("image", "plugin:image|new", {{"rgba", red}, {"width", 2}, {"height", 2}}),
           step("menu", "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", items}}}}),
           step("tray", "plugin:tray|new",
                {{"options",
                  {{"id", "extra"},
                   {"tooltip", "Extra tray"},
                   {"icon", "$image"},
                   {"menu", json::Value::array({"$menu.0", "Menu"})}}}}),
           step("again", "plugin:tray|new", {{"options", {{"id", "extra"}}}}),
           step("untooltip", "plugin:tray|set_tooltip", {{"rid", "$tray.0"}, {"tooltip", nullptr}}),
           step("retitle", "plugin:tray|set_title", {{"rid", "$tray.0"}, {"title", "Extra title"}}),
           step("hide", "plugin:tray|set_visible", {{"rid", "$tray.0"}, {"visible", false}}),
           step("found", "plugin:tray|get_by_id", {{"id", "extra"}}),
           step("items", "plugin:menu|items", {{"rid", "$menu.0"}, {"kind", "Menu"}}),
           step("rename", "plugin:menu|set_text", {{"rid", "$items.0.rid"}, {"kind", "MenuItem"}, {"text", "Say hi"}}),
           json::Value{{"name", "clicked"}, {"event", "menu-event"}},
           json::Value{{"name", "clicked-second"}, {"event", "menu-event"}},
           step("popup", "plugin:menu|popup", {{"rid", "$menu.0"}, {"kind", "Menu"}, {"at", {{"x", 20}, {"y", 20}}}}),
           json::Value{{"name", "popup-clicked"}, {"event", "menu-event"}},
           step("muted", "plugin:menu|is_checked", {{"rid", "$items.2.rid"}, {"kind", "Check"}}),
           step("removed", "plugin:tray|remove_by_id", {{"id", "extra"}}),
           step("gone", "plugin:tray|get_by_id", {{"id", "extra"}}),
       })}};
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.config = config.dump();
  AppProcess app(kE2eApp, options);
  // "rename" is the last step before the script waits for clicks, so the long limit covers
  // start-up and the earlier steps' reports can then be fetched with 1 s.
  auto renamed = app.wait_for_report("rename", 60s);
  ASSERT_TRUE(renamed) << app.log_text();
  EXPECT_EQ((*renamed)["ok"], true) << *renamed;
  auto tray = app.wait_for_report("tray", 1s).value_or(json::Value());
  ASSERT_EQ(tray["ok"], true) << tray;
  EXPECT_EQ(tray["value"][1], "extra");
  // Looking the tray up by id gives the same pair of resource number and id as creating it did,
  // and a second tray with that id is refused.
  EXPECT_EQ(app.wait_for_report("found", 1s).value_or(json::Value())["value"], tray["value"]);
  EXPECT_EQ(app.wait_for_report("again", 1s).value_or(json::Value())["error"], "a tray with id extra exists");

  // The bus path ends in the tray's resource number: 7 would give ".../ostrel_tray_7".
  const std::string path = "/org/ayatana/NotificationItem/ostrel_tray_" + tray["value"][0].dump();
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text();
  std::vector<TrayPeer::Entry> layout;
  EXPECT_TRUE(eventually(
      [&] {
        // Kept outside the lambda so that the last layout read serves the failure text and the
        // checks below.
        layout = peer.layout(path);
        return labels_of(layout) == std::vector<std::string>{"Say hi", "", "Mute", "Not now"};
      },
      20s))
      << ::testing::PrintToString(labels_of(layout));
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_TRUE(layout[0].enabled);
  EXPECT_FALSE(layout[3].enabled);
  // The tooltip taken away, the title shows; hidden, the item stays on the bus passive.
  EXPECT_EQ(peer.item_text("Title", path), "Extra title");
  EXPECT_EQ(peer.item_text("Status", path), "Passive");
  for (const char* name : {"untooltip", "retitle", "hide"})
    EXPECT_EQ(app.wait_for_report(name, 1s).value_or(json::Value())["ok"], true) << name;
  // The icon is published as a file path. It is remembered here because the item can no longer be
  // asked once it is removed.
  const auto icon = peer.item_text("IconName", path);
  ASSERT_TRUE(icon);
  EXPECT_EQ(std::filesystem::path(*icon).extension(), ".png");
  EXPECT_TRUE(std::filesystem::exists(*icon)) << *icon;
  // The client's own tray is untouched by the page's.
  EXPECT_EQ(labels_of(peer.layout()).front(), "Open Ostrel");

  // The disabled item's click is dropped; the others reach the page by their ids.
  ASSERT_TRUE(peer.click("Not now", path));
  // The rename changed the text but not the id, so this click still arrives as "hello".
  ASSERT_TRUE(peer.click("Say hi", path));
  ASSERT_TRUE(peer.click("Mute", path));

  // The same menu as a pop-up over the main window, 20 px into it: its first item is
  // clicked with the pointer.
  auto popup = app.wait_for_report("popup", 20s);
  ASSERT_TRUE(popup) << app.log_text();
  ASSERT_EQ((*popup)["ok"], true) << *popup;
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  const auto main = main_window_id(env);
  ASSERT_TRUE(main);
  const auto geometry = run_tool({"xdotool", "getwindowgeometry", "--shell", *main}, env).value_or("");
  std::smatch x, y;
  ASSERT_TRUE(std::regex_search(geometry, x, std::regex("X=(\\d+)")) &&
              std::regex_search(geometry, y, std::regex("Y=(\\d+)")))
      << geometry;
  std::this_thread::sleep_for(700ms);  // the menu maps
  // For a window at 100,50 the pointer goes to 160,84. The menu's corner is 20 px in, so that is
  // 40 px across and 14 px down inside the menu, on its first row.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(std::stoi(x[1]) + 60),
                        std::to_string(std::stoi(y[1]) + 34), "click", "1"},
                       env));

  ASSERT_TRUE(app.wait_for_report("done", 30s)) << app.log_text();
  // The exact list also proves that "off" never came; the second "hello" is the pop-up's click.
  EXPECT_EQ(app.reports("event:menu-event"), (std::vector<json::Value>{"hello", "mute", "hello"}));
  EXPECT_EQ(app.wait_for_report("muted", 1s).value_or(json::Value())["value"], true) << "the click checked it";
  EXPECT_EQ(app.wait_for_report("removed", 1s).value_or(json::Value())["ok"], true);
  EXPECT_TRUE(app.wait_for_report("gone", 1s).value_or(json::Value())["value"].is_null());
  EXPECT_TRUE(eventually([&] { return !peer.item_text("Title", path); }, 10s))
      << "the removed item is still on the bus";
  EXPECT_FALSE(std::filesystem::exists(*icon)) << "the removed item's icon file stayed";
  EXPECT_EQ(labels_of(peer.layout()).front(), "Open Ostrel");
}

}  // namespace
}  // namespace ostrel::e2e
