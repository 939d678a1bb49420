/*
 * Pins down the label texts, their keys and how a set is read from an object or an array, then
 * checks placeholder replacement and the shared label store under threads. Several tests walk
 * `kLabelFields`, which pairs each key with a member pointer, so a label added there is covered by
 * the reading and threading tests without further work. The list of default texts and the length
 * error have to be updated by hand.
 */
#include "ostrel/shell/labels.hpp"
#include "ostrel/shell/shell_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ostrel::shell {
namespace {

json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

TEST(Labels, DefaultsAreTheEnglishTextsInKeyOrder) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected{
      {"open", "Open Ostrel"},
      {"startRecording", "Start recording"},
      {"stopRecording", "Stop recording"},
      {"pauseRecording", "Pause"},
      {"resumeRecording", "Resume"},
      {"quit", "Quit"},
      {"tooltipIdle", "Ostrel"},
      {"tooltipRecording", "Ostrel \xE2\x80\x94 recording"},
      {"tooltipPaused", "Ostrel \xE2\x80\x94 paused"},
      {"quitTitle", "Quit Ostrel?"},
      {"quitRecording", "A recording is in progress. It will be stopped and saved before quitting."},
      {"quitUploading", "An upload is in progress. It will resume next time you open Ostrel."},
      {"quitConfirm", "Quit"},
      {"cancel", "Cancel"},
      {"hiddenTitle", "Ostrel is still running"},
      {"hiddenBody", "Closing the window keeps Ostrel in the system tray. Use the tray icon to open it or quit."},
      {"savedTitle", "Recording saved"},
      {"savedBody", "{{title}}"},
      {"errorTitle", "Couldn't record"},
      {"meetingRecord", "Record this meeting"},
      {"meetingTitle", "Meeting detected"},
      {"meetingBody", "{{app}} is using your microphone. Open the tray menu to record it."},
      {"meetingAutoStarted", "Recording started for {{app}}."},
  };
  // Must stop on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(kLabelFields.size(), expected.size());
  const Labels defaults;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kLabelFields[i].key, expected[i].first) << i;
    // Reading through the member pointer exposes a key tied to the wrong text. It can't tell
    // `quit` from `quitConfirm`, as both are "Quit"; the next test can, because there each text is
    // unique.
    EXPECT_EQ(defaults.*kLabelFields[i].member, expected[i].second) << expected[i].first;
  }
}

TEST(Labels, EachKeyAndEachArrayPlaceSetsItsOwnText) {
  json::Value object = json::Value::object();
  json::Value array = json::Value::array();
  for (const auto& field : kLabelFields) {
    // Deriving the text from the key makes all of them different, so two swapped members can't
    // pass unnoticed.
    object[std::string(field.key)] = "x-" + std::string(field.key);
    array.push_back("x-" + std::string(field.key));
  }
  for (const auto& value : {object, array}) {
    auto labels = json::read<Labels>(value);
    ASSERT_TRUE(labels) << labels.error().message;
    for (const auto& field : kLabelFields) EXPECT_EQ((*labels).*field.member, "x-" + std::string(field.key));
  }
}

TEST(Labels, AbsentTextsTakeTheirDefault) {
  Labels quit_only;
  quit_only.quit = "Beenden";
  Labels first_two;
  first_two.open = "Öffnen";
  first_two.start_recording = "Aufnehmen";
  // Keys are case-sensitive: "Quit" is an unknown key, so even its null is ignored and the default
  // stays. A short array fills labels from the front and leaves the rest at their defaults.
  const struct {
    std::string_view json;
    Labels expected;
  } cases[] = {
      {"{}", Labels{}}, {R"({"unknown": 5, "Quit": null})", Labels{}}, {R"({"quit": "Beenden"})", quit_only},
      {"[]", Labels{}}, {R"(["Öffnen", "Aufnehmen"])", first_two},
  };
  for (const auto& c : cases) {
    auto labels = json::read<Labels>(parse(c.json));
    ASSERT_TRUE(labels) << c.json << ": " << labels.error().message;
    EXPECT_EQ(*labels, c.expected) << c.json;
  }
}

TEST(Labels, RefusesAnythingButStringTexts) {
  json::Value too_many = json::Value::array();
  // One more than the 23 labels. Each element is a valid string, so only the length can be the
  // reason for refusal.
  for (int i = 0; i < 24; ++i) too_many.push_back("t");
  const struct {
    json::Value value;
    std::string_view message;
  } cases[] = {
      {parse("null"), "invalid type: null, expected struct Labels"},
      {parse("5"), "invalid type: integer `5`, expected struct Labels"},
      {parse(R"("Quit")"), "invalid type: string \"Quit\", expected struct Labels"},
      {parse(R"({"quit": null})"), "field `quit`: invalid type: null, expected a string"},
      {parse(R"({"open": "Open", "cancel": 3})"), "field `cancel`: invalid type: integer `3`, expected a string"},
      {too_many, "invalid length 24, expected Labels with 23 elements"},
      {parse(R"(["Open", null])"), "field `startRecording`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto labels = json::read<Labels>(c.value);
    ASSERT_FALSE(labels) << c.value.dump();
    EXPECT_EQ(labels.error().message, c.message);
  }
  // A repeated key is refused by the parser itself, before any label is read.
  EXPECT_FALSE(json::parse_strict(R"({"quit": "a", "quit": "b"})"));
}

TEST(Labels, AppNameReplacesEveryPlaceholder) {
  EXPECT_EQ(with_app_name(Labels{}.meeting_body, "Zoom"),
            "Zoom is using your microphone. Open the tray menu to record it.");
  EXPECT_EQ(with_app_name("{{app}} / {{app}}", "A"), "A / A");
  EXPECT_EQ(with_app_name("no placeholder {{title}}", "A"), "no placeholder {{title}}");
  // Inserted text isn't scanned again, so a name that looks like the placeholder comes out once
  // and can't cause endless replacement.
  EXPECT_EQ(with_app_name("{{app}}", "{{app}}"), "{{app}}");
}

TEST(ShellState, ReadersOnlyEverSeeWholeSets) {
  Labels english;
  Labels other;
  // Every text differs from its English one, so a mixture of the two sets would equal neither.
  for (const auto& field : kLabelFields) other.*field.member = "other " + std::string(field.key);
  ShellState state;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds store `other`, odd ones `english`. A reader may run before the first write, so
    // the labels of a new state must equal the English set as well.
    for (int i = 0; i < 20'000; ++i) state.set_labels(i % 2 ? english : other);
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        auto copy = state.labels();
        if (copy != english && copy != other) ++torn;
      }
    });
  // The writer is joined first because it sets `stop` when finished, and that ends the readers'
  // loops.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_FALSE(state.tray_ready());
  EXPECT_FALSE(state.quitting());
}

}  // namespace
}  // namespace ostrel::shell
