/*
 * Covers the main window from placement to quitting: where a window goes, which bounds are stored
 * and restored, what closing does, and when a quit needs confirmation. It also checks level words
 * and message length for the frontend log. Most tests are tables of inputs and expected results,
 * and the close and bounds cases turn on the same idea, that a state which couldn't be queried
 * must not be taken for a good one.
 */
#include "ostrel/shell/bounds.hpp"
#include "ostrel/shell/frontend_log.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/quit_flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ostrel::shell {
namespace {

json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

TEST(Placement, KeepsPullsBackOrCornersTheWindow) {
  const MonitorRect hd{0, 0, 1920, 1080};
  // This monitor starts exactly where `hd` ends, so x 1920 belongs to it and not to `hd`.
  const MonitorRect right{1920, 0, 2560, 1440};
  const MonitorRect left_of_primary{-1280, 0, 1280, 1024};
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  // In the overhang case, 1800 + 360 passes 1920, so x is pulled back to 1560, while 1000 + 64
  // still fits in 1080 and y stays. Each axis is clamped on its own.
  const struct {
    std::string_view name;
    std::vector<MonitorRect> monitors;
    std::optional<Point> stored;
    Size size;
    Point expected;
  } cases[] = {
      {"wholly on the second monitor", {hd, right}, Point{2000, 100}, {1200, 800}, {2000, 100}},
      {"overhangs right and bottom", {hd}, Point{1800, 1000}, {360, 64}, {1560, 1000}},
      {"wider than the monitor stops at its left edge", {hd}, Point{100, 50}, {2000, 1200}, {0, 0}},
      {"corner on the second monitor clamps into it", {hd, right}, Point{4400, 1400}, {360, 64}, {4120, 1376}},
      {"corner on a monitor at negative x", {hd, left_of_primary}, Point{-100, 1000}, {360, 64}, {-360, 960}},
      {"off every monitor", {hd, right}, Point{-5000, -5000}, {1200, 800}, {696, 256}},
      {"the widget at 5000, 5000", {hd}, Point{5000, 5000}, {360, 64}, {1536, 992}},
      {"nothing stored goes to the corner", {right}, std::nullopt, {56, 56}, {4400, 1360}},
      {"no monitor keeps the stored place", {}, Point{-7, 9000}, {360, 64}, {-7, 9000}},
      {"no monitor and nothing stored", {}, std::nullopt, {360, 64}, {24, 24}},
      // x + w and y + h would wrap in 32 bits and look like they fit.
      {"far beyond the 32-bit edge", {hd}, Point{i32_max - 100, i32_max - 100}, {1000, 1000}, {896, 56}},
      {"a size beyond the 32-bit range saturates",
       {hd},
       std::nullopt,
       {4'000'000'000u, 64},
       {std::numeric_limits<std::int32_t>::min(), 992}},
  };
  // Corner places leave a margin of 24. A 360 by 64 window on `hd` lands at 1920 - 360 - 24 = 1536
  // and 1080 - 64 - 24 = 992. A width of 4,000,000,000 would give -3,999,998,104, below the 32-bit
  // range, so x stops at the minimum.
  for (const auto& c : cases) EXPECT_EQ(place_on_monitors(c.monitors, c.stored, c.size), c.expected) << c.name;
}

TEST(Bounds, ReadsTheObjectOrTheArrayForm) {
  const Bounds expected{10, -20, 1200, 800};
  // Object keys may come in any order and the unknown "z" is ignored, but the array must hold x,
  // y, w and h in that order.
  for (auto text : {R"({"x":10,"y":-20,"w":1200,"h":800})", R"({"h":800,"w":1200,"y":-20,"x":10,"z":"ignored"})",
                    "[10,-20,1200,800]"}) {
    EXPECT_EQ(stored_bounds(parse(text)), expected) << text;
  }
  EXPECT_EQ(expected.to_json().dump(), R"({"x":10,"y":-20,"w":1200,"h":800})");
  // What is written must read back unchanged, otherwise a saved window would move or be forgotten.
  EXPECT_EQ(stored_bounds(expected.to_json()), expected);
}

TEST(Bounds, UnreadableValuesRestoreNothing) {
  // Positions are signed and sizes unsigned, so -20 is a valid y but -5 is refused for w. The
  // value 2147483648 is one past the signed 32-bit maximum. A null counts as a wrong type, not as
  // a missing field.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"x":1,"y":2,"w":1200})", "missing field `h`"},
      {R"({"x":1,"y":2,"w":-5,"h":800})", "field `w`: invalid value: integer `-5`, expected u32"},
      {R"({"x":1.5,"y":2,"w":1200,"h":800})", "field `x`: invalid type: floating point `1.5`, expected i32"},
      {R"({"x":2147483648,"y":2,"w":1200,"h":800})", "field `x`: invalid value: integer `2147483648`, expected i32"},
      {R"({"x":1,"y":null,"w":1200,"h":800})", "field `y`: invalid type: null, expected i32"},
      {"[1,2,1200]", "missing field `h`"},
      {"[1,2,1200,800,0]", "invalid length 5, expected Bounds with 4 elements"},
      {"null", "invalid type: null, expected struct Bounds"},
  };
  for (const auto& c : cases) {
    // The value is read directly first to get at the message, since `stored_bounds` reduces each
    // of these failures to an empty result.
    auto bounds = json::read<Bounds>(parse(c.json));
    ASSERT_FALSE(bounds) << c.json;
    EXPECT_EQ(bounds.error().message, c.message);
    EXPECT_EQ(stored_bounds(parse(c.json)), std::nullopt);
  }
  EXPECT_EQ(stored_bounds(std::nullopt), std::nullopt);
}

TEST(Bounds, OnlyAVisibleNormalWindowOfAtLeast400By300IsStored) {
  const MainWindowQueries normal{true, false, false, false, true, Point{30, 40}, Size{1200, 800}};
  // `change` is a plain function pointer, so the lambdas in the table can't capture anything. Each
  // call edits its own copy and leaves `normal` intact for the next case.
  auto with = [&](void (*change)(MainWindowQueries&)) {
    MainWindowQueries q = normal;
    change(q);
    return q;
  };
  const struct {
    std::string_view name;
    MainWindowQueries queries;
    std::optional<Bounds> expected;
  } cases[] = {
      {"normal", normal, Bounds{30, 40, 1200, 800}},
      {"smallest kept", with([](MainWindowQueries& q) {
         q.inner_size = Size{400, 300};
       }),
       Bounds{30, 40, 400, 300}},
      {"399 wide", with([](MainWindowQueries& q) {
         q.inner_size = Size{399, 800};
       }),
       std::nullopt},
      {"299 high", with([](MainWindowQueries& q) {
         q.inner_size = Size{1200, 299};
       }),
       std::nullopt},
      {"maximised", with([](MainWindowQueries& q) { q.maximized = true; }), std::nullopt},
      {"minimised", with([](MainWindowQueries& q) { q.minimized = true; }), std::nullopt},
      {"full screen", with([](MainWindowQueries& q) { q.fullscreen = true; }), std::nullopt},
      {"hidden", with([](MainWindowQueries& q) { q.visible = false; }), std::nullopt},
      {"maximised query failed", with([](MainWindowQueries& q) { q.maximized.reset(); }), std::nullopt},
      {"position query failed", with([](MainWindowQueries& q) { q.outer_position.reset(); }), std::nullopt},
      {"unfocused still stored", with([](MainWindowQueries& q) { q.focused = false; }), Bounds{30, 40, 1200, 800}},
  };
  // The size limits are inclusive: 400 by 300 is kept, while 399 wide or 299 high is dropped even
  // when the other side is ample. A query reset to empty also prevents storing, so an unknown
  // state isn't treated as false. Focus has no influence.
  for (const auto& c : cases) EXPECT_EQ(bounds_to_save(c.queries), c.expected) << c.name;
}

TEST(Bounds, RestoreKeepsTheStoredSize) {
  const std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}};
  EXPECT_EQ(restored_position(monitors, Bounds{100, 100, 1200, 800}), (Point{100, 100}));
  // The stored point is off the monitor, so the stored size decides the corner place: 1920 - 1200
  // - 24 = 696 and 1080 - 800 - 24 = 256.
  EXPECT_EQ(restored_position(monitors, Bounds{5000, 5000, 1200, 800}), (Point{696, 256}));
}

TEST(MainWindow, InFrontOnlyWhenVisibleUnminimisedAndFocused) {
  // An empty optional stands for a query without an answer. The window counts as in front only
  // when visible and focused are known to be true and minimised is known to be false, so each of
  // the last cases fails on a single unknown.
  const struct {
    std::optional<bool> visible, minimized, focused;
    bool expected;
  } cases[] = {
      {true, false, true, true},          {true, false, false, false},        {true, true, true, false},
      {false, false, true, false},        {std::nullopt, false, true, false}, {true, std::nullopt, true, false},
      {true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    MainWindowQueries q;
    q.visible = c.visible;
    q.minimized = c.minimized;
    q.focused = c.focused;
    EXPECT_EQ(main_in_front(q), c.expected);
  }
  // Queries left at their initial state must not count as in front either.
  EXPECT_FALSE(main_in_front(MainWindowQueries{}));
}

TEST(MainWindow, CloseDecision) {
  const TrayPresence shown{true, true};
  const TrayPresence none{false, false};
  const TrayPresence unseen{true, false};  // our icon exists but no host shows it
  // The inputs are, in order, whether the app is quitting, whether a recording runs, the tray's
  // presence and the close-to-tray setting.
  const struct {
    std::string_view name;
    CloseInputs in;
    CloseAction expected;
  } cases[] = {
      {"quitting lets it close", {true, true, shown, true}, CloseAction::LetClose},
      {"recording hides even without close-to-tray", {false, true, shown, false}, CloseAction::HideToTray},
      {"recording without a tray asks", {false, true, none, true}, CloseAction::RunQuitFlow},
      {"recording with a tray nobody shows asks", {false, true, unseen, true}, CloseAction::RunQuitFlow},
      {"idle with close-to-tray hides", {false, false, shown, true}, CloseAction::HideToTray},
      {"idle without close-to-tray closes", {false, false, shown, false}, CloseAction::LetClose},
      {"idle without a tray closes", {false, false, none, true}, CloseAction::LetClose},
      {"idle with a tray nobody shows closes", {false, false, unseen, true}, CloseAction::LetClose},
  };
  // Quitting comes before everything else. A running recording then hides the window if the tray
  // is shown and asks otherwise, whatever the setting says. An idle app hides only when the
  // setting is on and the tray is shown; an icon that no host displays would leave no way back to
  // the window.
  for (const auto& c : cases) EXPECT_EQ(decide_close(c.in), c.expected) << c.name;
}

TEST(MainWindow, FlagsFallBackToTheirDefaults) {
  // The two flags have opposite defaults, true for close-to-tray and false for the notice, so a
  // fallback is visible in both columns. Only real JSON booleans are honoured: the string "false",
  // 0 and null all give the defaults.
  const struct {
    StoredValue stored;
    bool close_to_tray, notice_shown;
  } cases[] = {
      {std::nullopt, true, false},        {parse("false"), false, false}, {parse("true"), true, true},
      {parse(R"("false")"), true, false}, {parse("0"), true, false},      {parse("null"), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_to_tray(c.stored), c.close_to_tray);
    EXPECT_EQ(hidden_notice_shown(c.stored), c.notice_shown);
  }
}

TEST(QuitFlow, OnlyUploadingOrProcessingTasksHoldTheQuit) {
  using store::UploadState;
  const struct {
    UploadState state;
    bool holds;
  } cases[] = {
      {UploadState::Pending, false}, {UploadState::Uploading, true}, {UploadState::Processing, true},
      {UploadState::Done, false},    {UploadState::Failed, false},   {UploadState::Cancelled, false},
  };
  for (const auto& c : cases) {
    // The state under test sits between two tasks that don't hold the quit, so a check of just the
    // first or last task would fail.
    std::vector<store::UploadTask> tasks(3);
    tasks[0].state = UploadState::Failed;
    tasks[1].state = c.state;
    tasks[2].state = UploadState::Pending;
    EXPECT_EQ(upload_in_progress(tasks), c.holds) << store::state_text(c.state);
  }
  EXPECT_FALSE(upload_in_progress({}));
}

TEST(QuitFlow, MessageNamesWhatIsInProgress) {
  // One-letter texts make the joining visible: both reasons give "R", a blank line, then "U".
  Labels labels;
  labels.quit_recording = "R";
  labels.quit_uploading = "U";
  EXPECT_EQ(quit_prompt(labels, false, false), std::nullopt);
  EXPECT_EQ(quit_prompt(labels, true, false)->message, "R");
  EXPECT_EQ(quit_prompt(labels, false, true)->message, "U");
  EXPECT_EQ(quit_prompt(labels, true, true)->message, "R\n\nU");

  auto prompt = quit_prompt(Labels{}, true, false);
  EXPECT_EQ(prompt->title, "Quit Ostrel?");
  EXPECT_EQ(prompt->message, "A recording is in progress. It will be stopped and saved before quitting.");
  EXPECT_EQ(prompt->confirm, "Quit");
  EXPECT_EQ(prompt->cancel, "Cancel");
}

TEST(FrontendLog, LevelWordsAreExact) {
  const struct {
    std::string_view word;
    log::Level level;
  } cases[] = {
      {"error", log::Level::Error}, {"warn", log::Level::Warn}, {"WARN", log::Level::Info},
      {"Error", log::Level::Info},  {"info", log::Level::Info}, {"debug", log::Level::Info},
      {"trace", log::Level::Info},  {"", log::Level::Info},     {"warning", log::Level::Info},
  };
  // Only the lower-case words "error" and "warn" have levels of their own here. Other spellings,
  // "debug", "trace" and the empty word all become Info.
  for (const auto& c : cases) EXPECT_EQ(frontend_level(c.word), c.level) << c.word;
}

TEST(FrontendLog, MessagesAreCutTo500Characters) {
  std::string ascii(600, 'a');
  EXPECT_EQ(frontend_message(ascii), std::string(500, 'a'));
  // This character takes three bytes in UTF-8, so 500 of them fill 1500 bytes. A limit counted in
  // bytes would stop after 166 whole characters and split the next one.
  std::string chinese;
  for (int i = 0; i < 600; ++i) chinese += "录";
  auto cut = frontend_message(chinese);
  EXPECT_EQ(cut.size(), 500u * 3);
  EXPECT_EQ(cut, chinese.substr(0, 1500));
  // Text under the limit must come back without padding or a cut mark.
  EXPECT_EQ(frontend_message("short"), "short");
}

}  // namespace
}  // namespace ostrel::shell
