// Hostile input through the real bridge while a recording runs: a call nested tens
// of thousands of levels deep answers the argument text, the client keeps running
// and the recording keeps recording.
#include "harness.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

// A step whose argument text "$nest" is sent as `depth` nested arrays, past invoke.
json::Value nested_step(const std::string& name, const char* command, json::Value args, std::size_t depth) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}, {"nest", depth}};
}

json::Value step(const std::string& name, const char* command, json::Value args) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

TEST(DeepArguments, AnswerTheArgumentTextWhileTheRecordingGoesOn) {
  auto server = audio::testing::sine_mic_server();
  ASSERT_TRUE(server) << server.error();

  Display display;
  AppOptions options;
  options.display = &display;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  // The call object and "args" are two levels: a value of limit - 2 levels reaches the
  // limit exactly.
  const std::size_t at_limit = json::max_depth - 2;
  json::Value steps = json::Value::array({
      step("start", "recording_start", {{"args", {{"mode", "mic"}}}}),
      json::Value{{"sleepMs", 1000}},
      nested_step("deep-value", "settings_set", {{"key", "k"}, {"value", "$nest"}}, 60'000),
      nested_step("deep-start", "recording_start", {{"args", "$nest"}}, 60'000),
      nested_step("deep-stop", "recording_stop", {{"id", "$nest"}}, 60'000),
      nested_step("past-limit", "settings_set", {{"key", "k"}, {"value", "$nest"}}, at_limit + 1),
      nested_step("at-limit", "settings_set", {{"key", "k"}, {"value", "$nest"}}, at_limit),
      step("get", "recordings_get", {{"id", "$start"}}),
      json::Value{{"sleepMs", 1000}},
      step("stop", "recording_stop", {{"id", "$start"}}),
  });
  options.config = json::Value{{"mode", "script"}, {"steps", steps}}.dump();
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("done", std::chrono::seconds(120))) << app.log_text();
  auto report = [&](const char* name) { return app.wait_for_report(name, std::chrono::seconds(1)).value_or(nullptr); };

  const std::string too_deep = ": nesting deeper than 128 levels at line 1 column ";
  EXPECT_EQ(report("deep-value")["error"], "invalid args `value` for command `settings_set`" + too_deep + "175");
  EXPECT_EQ(report("deep-start")["error"], "invalid args `args` for command `recording_start`" + too_deep + "167");
  EXPECT_EQ(report("deep-stop")["error"], "invalid args `id` for command `recording_stop`" + too_deep + "164");
  EXPECT_EQ(report("past-limit")["error"], "invalid args `value` for command `settings_set`" + too_deep + "175");
  EXPECT_EQ(report("at-limit").dump(), R"({"ok":true,"value":null})");
  // Stored whole (read here, since a report would wrap it past the limit).
  {
    auto db = store::sqlite::Connection::open(app.data_dir() / "ostrel.db", 5000);
    ASSERT_TRUE(db);
    auto row = db->prepare("SELECT value_json FROM setting WHERE key = 'k'");
    ASSERT_TRUE(row && *row->step());
    EXPECT_EQ(row->text(0), std::string(at_limit, '[') + std::string(at_limit, ']'));
  }

  auto id = report("start")["value"];
  ASSERT_TRUE(id.is_string()) << report("start").dump();
  EXPECT_EQ(report("get")["value"]["status"], "recording");
  auto stopped = report("stop")["value"];
  EXPECT_EQ(stopped["id"], id);
  EXPECT_EQ(stopped["status"], "ready");
  // Captured all along: the track covers both pauses around the hostile calls.
  EXPECT_GT(stopped["durationMs"].get<std::int64_t>(), 2000);
  ASSERT_EQ(stopped["tracks"].size(), 1u);
  EXPECT_GT(stopped["tracks"][0]["samples"].get<std::uint64_t>(), 2u * 16'000);
  EXPECT_FALSE(app.wait_exit(std::chrono::milliseconds(0))) << "the client ended";
}

}  // namespace
}  // namespace ostrel::e2e
