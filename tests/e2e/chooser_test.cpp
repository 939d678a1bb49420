// The import chooser on a screen only 900 pixels high, in the real client, after GTK
// kept the size it last had on a taller screen (as a user who moved from a bigger
// monitor has it): it opens titled with what it is for, wholly inside the screen with
// its buttons in reach, and the file typed into it is imported.
#include "file_chooser.hpp"
#include "harness.hpp"
#include "screen_shots.hpp"
#include "wayland_sway.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kWebApp = OSTREL_E2E_WEB_APP;

struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
};

int number_after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// The window with the frame the window manager drew around it, in screen pixels.
std::optional<Frame> framed(const std::string& id, const std::map<std::string, std::string>& env) {
  auto info = run_tool({"xwininfo", "-id", id}, env, 5s);
  auto extents = run_tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, env, 5s);
  if (!info || !extents) return std::nullopt;
  const int x = number_after(*info, "Absolute upper-left X: "), y = number_after(*info, "Absolute upper-left Y: ");
  const int w = number_after(*info, "Width: "), h = number_after(*info, "Height: ");
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  int l = 0, r = 0, t = 0, b = 0;
  if (auto eq = extents->find(" = "); eq != std::string::npos)
    std::sscanf(extents->c_str() + eq + 3, "%d, %d, %d, %d", &l, &r, &t, &b);
  return Frame{x - l, y - t, x + w + r, y + h + b};
}

// The client on `bus`, GTK's chooser size from a taller screen kept, opening the
// import chooser from the Recordings screen and reporting the list once it imported.
AppOptions importing(const SessionBus& bus) {
  AppOptions options;
  options.bus = &bus;
  options.env["GSETTINGS_BACKEND"] = "keyfile";
  options.files["config/glib-2.0/settings/keyfile"] =
      "[org/gtk/settings/file-chooser]\nwindow-size=(1500, 1150)\nwindow-position=(50, 20)\n";
  options.config = R"({"web":{"steps":[
    {"wait":{"role":"navigation"},"timeoutMs":60000},
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"text":"No recordings yet"},"timeoutMs":20000},
    {"click":{"role":"button","contains":"Import file"}},
    {"wait":{"role":"status","contains":"Imported"},"timeoutMs":60000},
    {"invoke":"recordings_list","as":"listed"}]}})";
  return options;
}

TEST(FileChooser, OnANineHundredPixelScreenItOpensTitledInsideTheScreenAndImports) {
  TempDir files;
  const auto tone = files.path / "Standup.wav";
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "16000",
                        "-ac", "1", tone.string()},
                       {}, 60s));
  Display display("1600x900x24");
  SessionBus bus;
  AppOptions options = importing(bus);
  options.display = &display;
  AppProcess app(kWebApp, options);
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};

  auto chooser = await_chooser(display, app);
  ASSERT_TRUE(chooser);
  // Its frame, once the window manager has framed and placed it.
  std::optional<Frame> frame;
  ASSERT_TRUE(eventually(
      [&] {
        frame = framed(*chooser, env);
        return frame && frame->bottom > frame->top && frame->top >= 0;
      },
      20s));
  ASSERT_TRUE(screenshot(display, fs::path(OSTREL_E2E_ARTIFACTS) / "chooser-1600x900.png"));
  EXPECT_GE(frame->left, 0);
  EXPECT_GE(frame->top, 0);
  EXPECT_LE(frame->right, 1600);
  EXPECT_LE(frame->bottom, 900) << "the chooser's bottom, with its Open button, is off the screen";
  EXPECT_EQ(run_tool({"xdotool", "getwindowname", *chooser}, env), "Import a recording\n");

  choose_file(display, app, tone);
  const auto listed = reached(app, "listed")["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["title"], "Standup");
  EXPECT_NEAR(listed[0]["durationMs"].get<double>(), 2000, 200);
}

// Under a Wayland compositor nothing moves or shrinks a dialog that is too tall: the
// chooser itself keeps inside the output.
TEST(FileChooser, UnderSwayOnANineHundredPixelOutputItKeepsInside) {
  std::optional<Sway> sway;
  try {
    sway.emplace("1600x900");
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  SessionBus bus;
  AppOptions options = importing(bus);
  for (const auto& [name, value] : sway->client_env()) options.env[name] = value;
  AppProcess app(kWebApp, options);
  std::optional<json::Value> chooser;
  ASSERT_TRUE(eventually(
      [&] {
        chooser = sway->view([](const json::Value& node) { return node["type"] == "floating_con"; });
        return chooser.has_value() && (*chooser)["rect"]["height"].get<int>() > 0;
      },
      90s))
      << app.log_text() << sway->tree().value_or(json::Value()).dump();
  const auto& rect = (*chooser)["rect"];
  // Once it has painted: the middle of its file list is white, where the main window
  // behind it is grey.
  const auto shot = fs::path(OSTREL_E2E_ARTIFACTS) / "chooser-sway-1600x900.png";
  const auto middle = fs::path(OSTREL_E2E_ARTIFACTS) / "chooser-sway-middle.png";
  const std::string crop = "200x200+" + std::to_string(rect["x"].get<int>() + rect["width"].get<int>() / 2 - 100) +
                           "+" +
                           std::to_string(std::min(800, rect["y"].get<int>() + rect["height"].get<int>() / 2) - 100);
  EXPECT_TRUE(eventually(
      [&] {
        if (!sway->screenshot(shot)) return false;
        if (!run_tool({"convert", shot.string(), "-crop", crop, "+repage", middle.string()}, {}, 30s)) return false;
        auto drawn = measure_image(middle);
        return drawn && drawn->mean > 0.99;
      },
      60s));
  EXPECT_GE(rect["y"].get<int>(), 0) << rect.dump();
  EXPECT_LE(rect["y"].get<int>() + rect["height"].get<int>(), 900) << rect.dump();
  EXPECT_LE(rect["x"].get<int>() + rect["width"].get<int>(), 1600) << rect.dump();
  EXPECT_EQ((*chooser)["name"], "Import a recording");
  app.stop();
}

}  // namespace
}  // namespace ostrel::e2e
