// The global store through the real app: settings from the web application, and a
// database that cannot be opened ending the start.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

// Builds one script entry. The name is also the key under which the test later fetches the answer
// with wait_for_report, so it must be unique within a script.
json::Value step(const char* name, const char* command, json::Value args) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

TEST(Settings, RoundTripThroughTheBridgeWithTheKeyRule) {
  Display display;
  json::Value config{{"mode", "script"}};
  // Order matters here: "get" reads back the value that "set" has just stored under the same key.
  config["steps"] = json::Value::array({
      step("set", "settings_set", {{"key", "recording.defaults"}, {"value", {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}}}),
      step("get", "settings_get", {{"key", "recording.defaults"}}),
      step("absent", "settings_get", {{"key", "transcription.pending.x"}}),
      step("upper", "settings_set", {{"key", "App.x"}, {"value", 1}}),
      step("long", "settings_get", {{"key", std::string(65, 'a')}}),
      step("longest", "settings_set", {{"key", std::string(64, 'a')}, {"value", nullptr}}),
      step("no-value", "settings_set", {{"key", "a"}}),
  });
  AppOptions options;
  options.display = &display;
  options.config = config.dump();
  AppProcess app(kE2eApp, options);
  // The ASSERT ends the test if the script did not finish, before the reports below are
  // dereferenced.
  ASSERT_TRUE(app.wait_for_report("done", std::chrono::seconds(60))) << app.log_text();

  EXPECT_EQ(app.wait_for_report("set")->dump(), R"({"ok":true,"value":null})");
  // The nested value is compared as text with its keys sorted at both levels: it was written as b,
  // a with d, c inside, and is expected as a, b with c, d inside.
  EXPECT_EQ((*app.wait_for_report("get"))["value"].dump(), R"({"a":{"c":3,"d":2},"b":1})");
  // A valid key that was never stored is a success with null, not an error.
  EXPECT_EQ(app.wait_for_report("absent")->dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ((*app.wait_for_report("upper"))["error"]["code"], "settings.bad_key");
  // The key rule holds for reads as well as writes. 65 characters are refused here and 64 are
  // accepted below, which pins the limit from both sides.
  EXPECT_EQ((*app.wait_for_report("long"))["error"]["code"], "settings.bad_key");
  EXPECT_EQ(app.wait_for_report("longest")->dump(), R"({"ok":true,"value":null})");
  // Leaving out the value differs from sending null, which "longest" does successfully. This error
  // is a plain string, not an object with a code.
  EXPECT_EQ((*app.wait_for_report("no-value"))["error"],
            "invalid args `value` for command `settings_set`: command settings_set missing required key value");
}

TEST(Setup, StoreThatCannotBeOpenedEndsTheStartWith101) {
  Display display;
  AppOptions options;
  options.display = &display;
  // A folder where the database file should be.
  options.files = {{"data/app.ostrel.client/ostrel.db/keep", ""}};
  AppProcess app(kE2eApp, options);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 101);
  // Read only after the wait for the exit, so that the message printed on the way out is there.
  auto output = fs::read_file(app.home() / "output.log").value_or("");
  EXPECT_NE(output.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << output;
}

// The store opens beside the window's creation; the first call already finds what the
// earlier run left unfinished marked for recovery.
TEST(Setup, ARecordingLeftUnfinishedIsOfferedForRecoveryFromTheFirstCall) {
  TempDir made;
  {
    // The inner block destroys the store before its file is read for the app's copy.
    auto store = store::Store::open(made.path / "ostrel.db");
    ASSERT_TRUE(store) << store.error().message();
    // No finish_recording follows, which leaves the row unfinished. The folder "gone" is never
    // created, so the listing has to work without it.
    ASSERT_TRUE((*store)->insert_recording_for(
        {.id = "rec-1", .title = "Standup", .mode = "mic", .started_at = 1000, .dir = (made.path / "gone").string()},
        std::nullopt));
  }
  Display display;
  json::Value config{{"mode", "script"}};
  // The listing is the only step, so no earlier command could have triggered the marking.
  config["steps"] = json::Value::array({step("recovering", "recordings_list_recovering", json::Value::object())});
  AppOptions options;
  options.display = &display;
  options.config = config.dump();
  options.files = {{"data/app.ostrel.client/ostrel.db", fs::read_file(made.path / "ostrel.db").value_or("")}};
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("done", std::chrono::seconds(60))) << app.log_text();
  const json::Value recovering = (*app.wait_for_report("recovering"))["value"];
  // Asserted rather than expected, because the checks below index the first element.
  ASSERT_EQ(recovering.size(), 1u) << recovering.dump();
  EXPECT_EQ(recovering[0]["id"], "rec-1");
  EXPECT_EQ(recovering[0]["status"], "recovering");
}

}  // namespace
}  // namespace ostrel::e2e
