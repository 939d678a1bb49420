/*
 * Tests when the widget shows, how large it is, where it is put and how its settings are read.
 * Stored JSON gives a policy, a collapsed flag and a position; the flag selects a logical size,
 * the scale turns that into physical pixels, and placement fits it to the monitors. Stored values
 * that do not fit fall back to defaults, while the decoders for command arguments refuse them with
 * a message. Time and monitors are passed in as arguments, so the tests neither wait nor need a
 * display.
 */
#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/widget.hpp"
#include "ostrel/shell/widget_settings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;

json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

// Never hides the widget in each case tried. The main window in front hides it as well, except
// under Always with an active recording; Always does not extend to a pending meeting or a flash.
// Starting and Paused are active, Stopping is not.
TEST(Widget, VisibilityRule) {
  using enum Policy;
  constexpr auto recording = SessionState::Recording;
  const struct {
    std::string_view name;
    // After the policy and the status come three flags, in this order: meeting pending, flash
    // running, main window in front.
    VisibilityInputs in;
    bool visible;
  } cases[] = {
      {"auto, recording, main focused", {Auto, recording, false, false, true}, false},
      {"auto, recording, main not in front", {Auto, recording, false, false, false}, true},
      {"always, recording, main focused", {Always, recording, false, false, true}, true},
      {"always, idle, nothing pending", {Always, std::nullopt, false, false, false}, false},
      {"never, recording", {Never, recording, false, false, false}, false},
      {"never, pending meeting", {Never, std::nullopt, true, false, false}, false},
      {"starting counts as active", {Auto, SessionState::Starting, false, false, false}, true},
      {"paused counts as active", {Auto, SessionState::Paused, false, false, false}, true},
      {"stopping alone hides", {Auto, SessionState::Stopping, false, false, false}, false},
      {"stopping while flashing shows", {Auto, SessionState::Stopping, false, true, false}, true},
      {"pending meeting, main minimised", {Auto, std::nullopt, true, false, false}, true},
      {"pending meeting, main in front", {Always, std::nullopt, true, false, true}, false},
      {"flash, main hidden", {Auto, std::nullopt, false, true, false}, true},
      {"flash, main in front", {Always, std::nullopt, false, true, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(widget_visible(c.in), c.visible) << c.name;
}

// The collapsed choice is ignored only when there is no status at all; an Idle status still
// honours it.
TEST(Widget, ExpandedWithoutARecording) {
  EXPECT_FALSE(shown_collapsed(std::nullopt, true));
  EXPECT_TRUE(shown_collapsed(SessionState::Recording, true));
  EXPECT_TRUE(shown_collapsed(SessionState::Idle, true));
  EXPECT_FALSE(shown_collapsed(SessionState::Recording, false));
  EXPECT_EQ(widget_size(false), (Size{360, 64}));
  EXPECT_EQ(widget_size(true), (Size{56, 56}));
}

// A scale that is zero, negative, NaN or infinite counts as 1. Otherwise both sides are multiplied
// and made whole: 56 at 1.49 is 83.44 and gives 83. At 1e12 the result is capped at the largest
// 32-bit signed integer, since converting a larger double to int is undefined.
TEST(Widget, PhysicalSizeFollowsTheScale) {
  const struct {
    Size logical;
    double scale;
    Size expected;
  } cases[] = {
      {{360, 64}, 1.0, {360, 64}},
      {{360, 64}, 2.0, {720, 128}},
      {{360, 64}, 1.25, {450, 80}},
      {{56, 56}, 1.5, {84, 84}},
      {{56, 56}, 1.49, {83, 83}},
      {{360, 64}, 0.0, {360, 64}},
      {{360, 64}, -2.0, {360, 64}},
      {{360, 64}, std::numeric_limits<double>::quiet_NaN(), {360, 64}},
      {{360, 64}, std::numeric_limits<double>::infinity(), {360, 64}},
      {{360, 64}, 1e12, {2147483647, 2147483647}},
  };
  for (const auto& c : cases) EXPECT_EQ(physical_size(c.logical, c.scale), c.expected) << c.scale;
}

TEST(Widget, CreatedAtAStoredPlaceOffScreen) {
  const std::vector<MonitorRect> one{{0, 0, 1920, 1080}};
  auto size = physical_size(widget_size(widget_collapsed(parse("false"))), 1.0);
  // The widget ends up 24 pixels from the right and lower edges: 1920 - 360 - 24 = 1536 and 1080 -
  // 64 - 24 = 992.
  EXPECT_EQ(place_on_monitors(one, widget_position(parse("[5000, 5000]")), size), (Point{1536, 992}));
  // With neither a monitor nor a stored place, the same distance is taken from the origin.
  EXPECT_EQ(place_on_monitors({}, widget_position(std::nullopt), size), (Point{24, 24}));
}

TEST(SavedFlash, LastsFromArmUntilItsDeadlineOrACancel) {
  SavedFlash flash;
  // An hour past the epoch keeps this start apart from a default time_point.
  const auto t0 = SavedFlash::Clock::time_point{} + 1h;
  EXPECT_FALSE(flash.flashing(t0));
  flash.arm(t0);
  EXPECT_TRUE(flash.flashing(t0));
  EXPECT_TRUE(flash.flashing(t0 + 3499ms));
  // The deadline itself no longer flashes: the span includes its start and excludes its end.
  EXPECT_FALSE(flash.flashing(t0 + 3500ms));
  flash.arm(t0 + 2s);  // a later stop replaces the deadline
  // The second arm moves the deadline to 5.5 s; the first one would have ended at 3.5 s.
  EXPECT_TRUE(flash.flashing(t0 + 5s));
  flash.cancel();
  // This moment lies inside the second span, so only the cancel explains the false.
  EXPECT_FALSE(flash.flashing(t0 + 2s));
  // A recheck made that long after arming must find the flash over; a shorter delay would still
  // see it running.
  EXPECT_GT(kSavedFlashRecheck, kSavedFlashLength);

  EXPECT_TRUE(flash_allowed(Policy::Auto, false));
  EXPECT_TRUE(flash_allowed(Policy::Always, false));
  EXPECT_FALSE(flash_allowed(Policy::Never, false));
  EXPECT_FALSE(flash_allowed(Policy::Auto, true));
  EXPECT_EQ(saved_payload("r-1", "周会").dump(), R"({"recordingId":"r-1","title":"周会"})");
}

// Each row goes to all three readers, so a value meant for one must leave the others at their
// defaults. Words match in exact case, the flag must be a JSON boolean, and a position is exactly
// two whole numbers in 32-bit range: 2147483648 is one too many. Negative coordinates are kept.
TEST(WidgetSettings, StoredValuesFallBackToTheirDefaults) {
  const struct {
    StoredValue stored;
    Policy policy;
    bool collapsed;
    std::optional<Point> position;
  } cases[] = {
      {std::nullopt, Policy::Auto, false, std::nullopt},
      {parse(R"("always")"), Policy::Always, false, std::nullopt},
      {parse(R"("never")"), Policy::Never, false, std::nullopt},
      {parse(R"("Never")"), Policy::Auto, false, std::nullopt},
      {parse("true"), Policy::Auto, true, std::nullopt},
      {parse(R"("true")"), Policy::Auto, false, std::nullopt},
      {parse("[-1920, 40]"), Policy::Auto, false, Point{-1920, 40}},
      {parse("[1, 2, 3]"), Policy::Auto, false, std::nullopt},
      {parse("[1.5, 2]"), Policy::Auto, false, std::nullopt},
      {parse("[2147483648, 0]"), Policy::Auto, false, std::nullopt},
      {parse(R"({"x": 1, "y": 2})"), Policy::Auto, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent value has nothing to dump, so it needs its own label.
    const auto shown = c.stored ? c.stored->dump() : "none";
    EXPECT_EQ(widget_policy(c.stored), c.policy) << shown;
    EXPECT_EQ(widget_collapsed(c.stored), c.collapsed) << shown;
    EXPECT_EQ(widget_position(c.stored), c.position) << shown;
  }
  EXPECT_EQ(position_json(Point{-5, 7}).dump(), "[-5,7]");
  // What position_json writes must be readable by widget_position, or a saved place would be lost.
  EXPECT_EQ(widget_position(position_json(Point{-5, 7})), (Point{-5, 7}));
}

// The command arguments are read by these decoders; their messages reach the page.
TEST(WidgetSettings, CommandArgumentsRefuseNearMisses) {
  for (auto policy : {Policy::Auto, Policy::Always, Policy::Never})
    EXPECT_EQ(json::read<Policy>(to_json(policy)), policy);
  // A wrong word and a wrong type get different messages. `Auto` is refused here, whereas
  // widget_policy would quietly turn an unknown word into the default.
  const struct {
    std::string_view json;
    std::string_view message;
  } policy_cases[] = {
      {R"("Auto")", "unknown variant `Auto`, expected one of `auto`, `always` or `never`"},
      {R"("")", "unknown variant ``, expected one of `auto`, `always` or `never`"},
      {"null", "invalid type: null, expected a word: one of `auto`, `always` or `never`"},
      {"1", "invalid type: integer `1`, expected a word: one of `auto`, `always` or `never`"},
  };
  for (const auto& c : policy_cases) {
    auto policy = json::read<Policy>(parse(c.json));
    ASSERT_FALSE(policy) << c.json;
    EXPECT_EQ(policy.error().message, c.message);
  }
  // The text `true` is not a boolean; widget_collapsed reads the same value as false without an
  // error.
  auto collapsed = json::read<bool>(parse(R"("true")"));
  ASSERT_FALSE(collapsed);
  EXPECT_EQ(collapsed.error().message, "invalid type: string \"true\", expected a boolean");
}

}  // namespace
}  // namespace ostrel::shell
