/*
 * Checks how window titles are reduced to a meeting's own name, or to nothing when no usable name
 * is left. The first two tests pass single titles to clean_title, together with a browser flag and
 * the application's name, and cover separators, rejected texts and the length limit. The last one
 * passes several titles of one application to select_title, which answers only when cleaning
 * leaves one distinct name. The rows are independent, and a failing one does not stop the others.
 */
#include "ostrel/meeting/title.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ostrel;

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CleanTitle, SamplesFromMeetingWindows) {
  struct Case {
    std::string title;
    bool browser;
    std::string app;
    std::optional<std::string> expected;
  };
  // In a browser, cutting the browser's suffix is not enough: "Inbox - Google Chrome" names no
  // meeting service and gives nothing, while "Meet - abc-defg-hij - Google Chrome" loses both ends
  // and leaves the code. A link or a control character rejects the whole title instead of being
  // cut out.
  const Case cases[] = {
      {"Weekly sync - Google Meet", true, "Browser", "Weekly sync"},
      {"Meet - abc-defg-hij - Google Chrome", true, "Browser", "abc-defg-hij"},
      {"Inbox - Google Chrome", true, "Browser", std::nullopt},
      {"Standup \u2014 Mozilla Firefox", true, "Browser", std::nullopt},  // suffix alone does not count
      {"Design review | Microsoft Teams - Microsoft Edge", true, "Browser", "Design review"},
      {"Zoom Meeting", false, "Zoom", std::nullopt},
      {"Zoom", false, "Zoom", std::nullopt},
      {"Project review | Microsoft Teams", false, "Microsoft Teams", "Project review"},
      {"Microsoft Teams - Project review", false, "Microsoft Teams", "Project review"},
      {"Calendar | Microsoft Teams", false, "Microsoft Teams", std::nullopt},
      {"  周会 - 腾讯会议\u3000", false, "腾讯会议", "周会"},
      {"腾讯会议", false, "腾讯会议", std::nullopt},
      {"季度复盘 \u2013 飞书会议", false, "飞书会议", "季度复盘"},
      {"Zoom - Zoom Meeting", false, "Zoom", std::nullopt},  // both tokens cut, nothing left
      {"Sprint - Zoom Meeting", false, "Zoom", "Sprint"},
      {"Sprint - zoom meeting", false, "Zoom", "Sprint - zoom meeting"},  // tokens are case-sensitive
      {"Sprint-Zoom", false, "Zoom", "Sprint-Zoom"},                      // no separator
      {"MY APP", false, "my app", std::nullopt},                          // the application's own name
      {"HOME", false, "Zoom", std::nullopt},
      {"首页 - 钉钉", false, "钉钉", std::nullopt},
      {"See https://example.test/j/1 - Zoom", false, "Zoom", std::nullopt},
      {"Tab\there - Zoom", false, "Zoom", std::nullopt},
      {"C1\u0085control - Zoom", false, "Zoom", std::nullopt},
      {"DEL\x7f - Zoom", false, "Zoom", std::nullopt},
      {"   ", false, "Zoom", std::nullopt},
      {"", true, "Browser", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting::clean_title(c.title, c.browser, c.app), c.expected) << c.title;
}

TEST(CleanTitle, LengthLimitInCodePoints) {
  // Each of these characters takes three bytes in UTF-8, so this is 600 bytes; a limit counted in
  // bytes would refuse it.
  const auto at_limit = repeat("会", 200);
  const auto over = repeat("会", 201);
  // The limit applies to what is left after cutting: the raw title has 207 code points and still
  // passes.
  EXPECT_EQ(meeting::clean_title(at_limit + " - Zoom", false, "Zoom"), at_limit);
  EXPECT_EQ(meeting::clean_title(over + " - Zoom", false, "Zoom"), std::nullopt);
  EXPECT_EQ(meeting::clean_title(repeat("a", 200), false, "Zoom"), repeat("a", 200));
  EXPECT_EQ(meeting::clean_title(repeat("a", 201), false, "Zoom"), std::nullopt);
}

TEST(SelectTitle, OnlyOneDistinctCandidate) {
  struct Case {
    std::vector<std::string> titles;
    std::optional<std::string> expected;
  };
  // Two spellings that clean to "Standup" count as one candidate, but "Standup" and "Retro" give
  // nothing, not the first of them.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"Standup - Zoom", "Standup | Zoom"}, "Standup"},
      {{"Standup - Zoom", "Retro - Zoom"}, std::nullopt},
      {{"Zoom", "Standup - Zoom", "Home"}, "Standup"},  // rejected ones do not count
      {{"Zoom Workplace", "Chat"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting::select_title(c.titles, false, "Zoom"), c.expected);
  // The first title has only the browser's suffix and is rejected; the second loses both suffixes
  // and supplies the name.
  EXPECT_EQ(
      meeting::select_title({"Standup - Google Chrome", "Standup - Google Meet - Google Chrome"}, true, "Browser"),
      "Standup");
}

}  // namespace
