/*
 * Checks how stored defaults become start arguments, which action words are accepted, and which
 * pause step each session state leads to. The start cases use a small local options type with its
 * own decoder, so they can show what a failure inside the nested options does to the rest of the
 * record.
 */
#include "ostrel/shell/controller.hpp"
#include "ostrel/shell/start_defaults.hpp"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

// Stands in for the engine's processing options: an object whose "echoDelayHintMs",
// when given, is an i32.
struct Processing {
  std::int32_t echo_delay_hint_ms = 60;
  bool operator==(const Processing&) const = default;
};

}  // namespace
}  // namespace ostrel::shell

// A specialisation can't be declared inside `ostrel::shell`, which doesn't enclose `ostrel::json`,
// so the shell namespace is closed around it. It must also come before the first use of
// `default_start_args<Processing>`.
template <>
struct ostrel::json::Decode<ostrel::shell::Processing> {
  static std::expected<ostrel::shell::Processing, Error> read(const Value& v) {
    auto f = Fields::of(v, "Processing");
    if (!f) return std::unexpected(f.error());
    // An absent delay becomes 60, but one of the wrong type is an error. The case with "late"
    // depends on that difference.
    auto delay = f->get_or<std::int32_t>("echoDelayHintMs", 60);
    if (!delay) return std::unexpected(delay.error());
    return ostrel::shell::Processing{*delay};
  }
};

namespace ostrel::shell {
namespace {

// `value()` throws when there is no value, so a malformed literal fails the test instead of
// passing as an unreadable setting.
json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

using Args = DefaultStartArgs<Processing>;

bool same(const Args& a, const Args& b) {
  return a.mode == b.mode && a.mic_device_id == b.mic_device_id && a.output_device_id == b.output_device_id &&
         a.processing == b.processing;
}

TEST(StartDefaults, BuildTheStartArguments) {
  using enum RecordingMode;
  const std::optional<std::string> none;
  const struct {
    std::string_view name;
    StoredValue stored;
    bool system_audio;
    Args expected;
  } cases[] = {
      {"only system stored, no system audio", parse(R"({"mode":"system"})"), false, {Mic, none, none, {}}},
      {"only system stored, system audio", parse(R"({"mode":"system"})"), true, {System, none, none, {}}},
      {"nothing stored", std::nullopt, true, {Both, none, none, {}}},
      {"nothing stored, no system audio", std::nullopt, false, {Mic, none, none, {}}},
      {"unknown mode drops the stored microphone",
       parse(R"({"mode":"loud","micDeviceId":"usb-mic"})"),
       true,
       {Both, none, none, {}}},
      {"unknown mode drops it without system audio too",
       parse(R"({"mode":"loud","micDeviceId":"usb-mic"})"),
       false,
       {Mic, none, none, {}}},
      {"everything stored",
       parse(R"({"mode":"mic","micDeviceId":"usb","outputDeviceId":"hdmi","processing":{"echoDelayHintMs":80},"x":1})"),
       true,
       {Mic, "usb", "hdmi", Processing{80}}},
      {"the array form", parse(R"(["both","usb",null,{}])"), true, {Both, "usb", none, Processing{60}}},
      {"null members count as missing",
       parse(R"({"mode":null,"micDeviceId":null,"processing":null})"),
       true,
       {Both, none, none, {}}},
      {"a device id of the wrong type drops everything",
       parse(R"({"mode":"mic","micDeviceId":7})"),
       true,
       {Both, none, none, {}}},
      {"processing that does not read drops everything",
       parse(R"({"mode":"mic","micDeviceId":"usb","processing":{"echoDelayHintMs":"late"}})"),
       true,
       {Both, none, none, {}}},
      {"a mode of another case is unknown", parse(R"({"mode":"Mic"})"), true, {Both, none, none, {}}},
      {"not a record", parse(R"("mic")"), true, {Both, none, none, {}}},
      {"an array that is too long", parse(R"(["mic",null,null,null,null])"), true, {Both, none, none, {}}},
  };
  for (const auto& c : cases) {
    // Reading is all or nothing. With the mode "loud", the valid "usb-mic" is lost too, and the
    // mode is then chosen as if nothing were stored: Both with system audio, Mic without it. An
    // unknown key such as "x" does no harm, but an array with a fifth element is refused.
    auto args = default_start_args<Processing>(c.stored, c.system_audio);
    EXPECT_TRUE(same(args, c.expected)) << c.name;
  }
}

TEST(Controller, DispatchActionsAreExactWords) {
  EXPECT_EQ(dispatch_action("toggle_recording"), ControllerAction::ToggleRecording);
  EXPECT_EQ(dispatch_action("toggle_pause"), ControllerAction::TogglePause);
  // These near misses cover a hyphen, other letter case, a trailing space, an empty word and a
  // shortened name, so the match may neither trim nor fold case.
  for (auto word : {"toggle-recording", "Toggle_Recording", "toggle_recording ", "", "pause"}) {
    auto action = dispatch_action(word);
    // Asserting rather than expecting matters, because the lines below read the error, which
    // exists only on failure.
    ASSERT_FALSE(action) << word;
    EXPECT_EQ(action.error().code, "shell.bad_action");
    EXPECT_EQ(action.error().message, "未知的动作");
  }
}

TEST(Controller, PauseToggleActsOnlyOnARunningOrPausedSession) {
  const struct {
    RecordingStatus status;
    PauseStep step;
  } cases[] = {
      {SessionState::Recording, PauseStep::Pause},  {SessionState::Paused, PauseStep::Resume},
      {SessionState::Starting, PauseStep::Nothing}, {SessionState::Stopping, PauseStep::Nothing},
      {SessionState::Idle, PauseStep::Nothing},     {std::nullopt, PauseStep::Nothing},
  };
  // No status at all gives the same step as idle.
  for (const auto& c : cases) EXPECT_EQ(pause_step(c.status), c.step);
}

}  // namespace
}  // namespace ostrel::shell
