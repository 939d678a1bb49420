// The web application in the real client: the test build of web/ with its driver, under
// a private X display. Screenshots of the frame are kept in the build folder.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kWebApp = OSTREL_E2E_WEB_APP;

// Waits for the navigation, then reports its links and the page's language and theme.
const std::string kNavSteps = R"({"web":{"steps":[
  {"wait":{"role":"navigation"},"timeoutMs":60000},
  {"sleep":500},
  {"report":"nav","texts":{"role":"link"}}]}})";

struct Start {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> links;
  const char* lang;
  bool dark;
};

class FirstStart : public ::testing::TestWithParam<Start> {};

TEST_P(FirstStart, ShowsTheFrameInTheDesktopsLanguageAndTheme) {
  const Start& start = GetParam();
  Display display;
  AppOptions options;
  options.display = &display;
  options.config = kNavSteps;
  options.env = start.env;
  AppProcess app(kWebApp, options);
  auto nav = app.wait_for_report("nav", 120s);
  ASSERT_TRUE(nav) << app.log_text();
  EXPECT_EQ(nav.value()["lang"], start.lang);
  EXPECT_EQ(nav.value()["dark"], start.dark);
  std::vector<std::string> links;
  for (const auto& text : nav.value()["texts"]) links.push_back(text.get<std::string>());
  EXPECT_EQ(links, start.links);
  EXPECT_FALSE(app.wait_for_report("page-error", 1s)) << app.log_text();

  auto shot = screenshot(display, fs::path(OSTREL_E2E_ARTIFACTS) / (std::string("frame-") + start.name + ".png"));
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->deviation, 0.02) << "the screen is one flat colour";
  // The window covers about half of the black root window.
  if (start.dark) EXPECT_LT(shot->mean, 0.15) << "a dark frame is mostly dark";
  else EXPECT_GT(shot->mean, 0.35) << "a light frame is mostly light";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, FirstStart,
    ::testing::Values(
        Start{"en_light",
              {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en_US"}},
              {"Record", "Recordings", "Settings"},
              "en-US",
              false},
        Start{
            "zh_dark",
            {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN"}, {"GTK_THEME", "Adwaita:dark"}},
            {"录音", "录音列表", "设置"},
            "zh-CN",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e
