// Files dragged from another program onto the main window, as from a file manager
// (X11, a drag source of the test's own, pressed and moved by xdotool): the page is told
// their paths and the web view loads none of them.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

TEST(DroppedFiles, ReachThePageAsPathsAndTheViewStaysOnTheApplication) {
  Display display;
  SessionBus bus;
  AppOptions o;
  o.display = &display;
  o.bus = &bus;
  o.config = R"({"mode":"script","listen":["shell://files-dropped"],"steps":[]})";
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto main = main_window_id(env);
  ASSERT_TRUE(main);

  TempDir files;
  const auto audio = files.path / "interview.wav", text = files.path / "notes.txt";
  ASSERT_TRUE(fs::write_atomic(audio, "RIFF"));
  ASSERT_TRUE(fs::write_atomic(text, "notes"));
  Child source({OSTREL_E2E_DRAG_SOURCE, audio.string(), text.string()}, env);
  auto found = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^e2e drag source$"}, env, 30s);
  ASSERT_TRUE(found && !found->empty());
  const std::string from = found->substr(0, found->find('\n'));

  // Press on the source, move past the drag threshold, over the main window, let go
  // once the window has had time to answer the drag's position.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", "--window", from, "100", "100", "mousedown", "1"}, env));
  for (const char* step : {"110", "125", "140"})
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", "--window", from, step, step}, env));
  for (const char* step : {"500", "520", "540"})
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", "--window", *main, step, step}, env));
  ASSERT_TRUE(run_tool({"xdotool", "mouseup", "1"}, env));

  auto dropped = app.wait_for_report("event:shell://files-dropped", 60s);
  ASSERT_TRUE(dropped) << app.log_text();
  EXPECT_EQ((*dropped)["paths"], json::Value::array({audio.string(), text.string()})) << dropped->dump();
  EXPECT_EQ((*dropped)["others"], 0);
  // Still the application's page: a load of the file would have made a new page.
  EXPECT_EQ(app.reports("ready").size(), 1u);
}

}  // namespace
}  // namespace ostrel::e2e
