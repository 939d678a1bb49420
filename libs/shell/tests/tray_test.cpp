/*
 * Checks the tray's menu, tooltip, item ids and icon against the recording status. The status
 * picks the words in build_menu and tooltip, and the colour of the dot that tray_icon draws. Ids
 * placed in the menu come back through menu_action, so those two have to agree. The icon tests
 * work on RGBA buffers in memory and count pixels, so a change in the dot's shape shows up as
 * different numbers.
 */
#include "ostrel/shell/status_dot.hpp"
#include "ostrel/shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ostrel::shell {
namespace {

// Each label becomes its own key in angle brackets, set through the member pointers of
// kLabelFields. A text such as `<open>` then proves which label was used, and a mix-up of two
// labels cannot pass.
Labels marked_labels() {
  Labels labels;
  for (const auto& field : kLabelFields) labels.*field.member = "<" + std::string(field.key) + ">";
  return labels;
}

// No status, Idle and Stopping give the same menu. Starting already offers to stop, but pause
// stays disabled until Recording.
TEST(TrayMenu, EveryStateWithAndWithoutAMeetingPrompt) {
  const Labels labels = marked_labels();
  const struct {
    RecordingStatus state;
    std::string_view toggle;
    std::string_view pause;
    bool pause_enabled;
    std::string_view tooltip;
  } states[] = {
      {std::nullopt, "<startRecording>", "<pauseRecording>", false, "<tooltipIdle>"},
      {SessionState::Idle, "<startRecording>", "<pauseRecording>", false, "<tooltipIdle>"},
      {SessionState::Starting, "<stopRecording>", "<pauseRecording>", false, "<tooltipRecording>"},
      {SessionState::Recording, "<stopRecording>", "<pauseRecording>", true, "<tooltipRecording>"},
      {SessionState::Paused, "<stopRecording>", "<resumeRecording>", true, "<tooltipPaused>"},
      {SessionState::Stopping, "<startRecording>", "<pauseRecording>", false, "<tooltipIdle>"},
  };
  for (const auto& s : states) {
    // A waiting meeting puts its entry and a separator in front and leaves the rest unchanged.
    for (const std::optional<std::string>& app : {std::optional<std::string>{}, std::optional<std::string>{"Zoom"}}) {
      std::vector<MenuEntry> expected;
      if (app) {
        expected.push_back({"meeting", "<meetingRecord> \u2014 Zoom", true});
        expected.push_back(MenuEntry::separator());
      }
      expected.push_back({"open", "<open>", true});
      expected.push_back(MenuEntry::separator());
      expected.push_back({"toggle", std::string(s.toggle), true});
      expected.push_back({"pause", std::string(s.pause), s.pause_enabled});
      expected.push_back(MenuEntry::separator());
      expected.push_back({"quit", "<quit>", true});
      EXPECT_EQ(build_menu(labels, s.state, app), expected) << s.toggle << " " << app.value_or("-");
    }
    // The tooltip takes no meeting, so one check per state is enough.
    EXPECT_EQ(tooltip(labels, s.state), s.tooltip);
  }
}

TEST(TrayMenu, DefaultMeetingItemUsesAnEmDash) {
  auto menu = build_menu(Labels{}, std::nullopt, "Microsoft Teams");
  ASSERT_FALSE(menu.empty());
  // The bytes E2 80 94 are U+2014 in UTF-8; the space after them also ends the hex escape, which
  // would otherwise swallow further hex digits.
  EXPECT_EQ(menu.front().text, "Record this meeting \xE2\x80\x94 Microsoft Teams");
  EXPECT_EQ(tooltip(Labels{}, SessionState::Paused), "Ostrel \xE2\x80\x94 paused");
}

// Ids match exactly, case included, and an unknown one gives no action rather than a default.
TEST(TrayMenu, ItemIdsMapToTheirActions) {
  const std::map<std::string_view, std::optional<TrayAction>> cases{
      {"open", TrayAction::Open},
      {"toggle", TrayAction::ToggleRecording},
      {"pause", TrayAction::TogglePause},
      {"meeting", TrayAction::AcceptMeeting},
      {"quit", TrayAction::Quit},
      {"", std::nullopt},
      {"Quit", std::nullopt},
      {"toggle_recording", std::nullopt},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(menu_action(id), action) << id;
  // Closes the loop with build_menu: a new entry whose id has no action fails here. Separators are
  // skipped, as they stand for no action.
  for (const auto& entry : build_menu(Labels{}, SessionState::Recording, "Zoom"))
    if (!entry.is_separator()) {
      EXPECT_TRUE(menu_action(entry.id)) << entry.id;
    }
}

// Four bytes per pixel in the order r, g, b, a, so a 32 by 32 image holds 4096 bytes.
RgbaImage filled(std::uint32_t w, std::uint32_t h, Rgba fill) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {fill.r, fill.g, fill.b, fill.a});
  return image;
}

TEST(StatusDot, DiscAndRingOn32By32) {
  const Rgba background{10, 20, 30, 40};
  const RgbaImage icon = filled(32, 32, background);
  for (auto [state, colour] :
       {std::pair{SessionState::Recording, kRecordingDot}, std::pair{SessionState::Starting, kRecordingDot},
        std::pair{SessionState::Paused, kPausedDot}}) {
    const RgbaImage dotted = tray_icon(icon, state);
    int coloured = 0, white = 0, kept = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t x = 0; x < 32; ++x) {
        const Rgba p = dotted.at(x, y);
        // A comparison adds 0 or 1, so each pixel is counted under the one colour it equals.
        coloured += p == colour;
        white += p == kDotRing;
        kept += p == background;
      }
    EXPECT_EQ(coloured, 119);
    EXPECT_EQ(white, 64);
    // 119 + 64 + 841 makes all 1024 pixels, which leaves no room for blended ones: the edges are
    // hard.
    EXPECT_EQ(kept, 32 * 32 - 119 - 64);
    // Going down column 23, row 23 is dot, rows 29 and 30 are ring and row 31 is background again,
    // so the ring stops short of the edge.
    EXPECT_EQ(dotted.at(23, 23), colour);
    EXPECT_EQ(dotted.at(23, 29), kDotRing);
    EXPECT_EQ(dotted.at(23, 30), kDotRing);
    EXPECT_EQ(dotted.at(23, 31), background);
    EXPECT_EQ(dotted.at(31, 31), background);
    EXPECT_EQ(dotted.at(0, 0), background);
  }
  // The loop compares with the constants by name, so their values are fixed separately.
  EXPECT_EQ(kRecordingDot, (Rgba{220, 38, 38, 255}));
  EXPECT_EQ(kPausedDot, (Rgba{245, 158, 11, 255}));
  EXPECT_EQ(icon.at(23, 23), background);  // the icon itself is never drawn on
}

// These are the same statuses for which the menu offers to start a recording.
TEST(StatusDot, NoDotWhileNotActive) {
  const RgbaImage icon = filled(32, 32, Rgba{1, 2, 3, 255});
  for (RecordingStatus state :
       {RecordingStatus{}, RecordingStatus{SessionState::Idle}, RecordingStatus{SessionState::Stopping}}) {
    EXPECT_EQ(dot_colour(state), std::nullopt);
    EXPECT_EQ(tray_icon(icon, state).pixels, icon.pixels);
  }
}

TEST(StatusDot, MalformedImagesAreLeftAlone) {
  // One byte short of the 4096 that the stated size needs.
  RgbaImage short_buffer{32, 32, std::vector<std::uint8_t>(32 * 32 * 4 - 1, 0)};
  RgbaImage empty{0, 0, {}};
  for (RgbaImage* image : {&short_buffer, &empty}) {
    const auto before = image->pixels;
    // False means nothing was drawn; the unchanged bytes show that the refusal comes before any
    // write.
    EXPECT_FALSE(draw_status_dot(*image, kRecordingDot));
    EXPECT_EQ(image->pixels, before);
  }
  // The smallest well-formed image is accepted although the dot cannot fit; only the success is
  // checked, not the pixel.
  RgbaImage tiny = filled(1, 1, Rgba{});
  EXPECT_TRUE(draw_status_dot(tiny, kRecordingDot));
}

}  // namespace
}  // namespace ostrel::shell
