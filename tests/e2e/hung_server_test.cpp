// A sound server that stops answering (SIGSTOP), through the real app and bridge: a
// start while it is stopped fails within its bound and leaves nothing behind, and a
// hang in the middle of a recording reaches the page as failed, then lost sources,
// while the stop still keeps what was recorded.
#include "harness.hpp"

#include "ostrel/audio/session.hpp"
#include "ostrel/audio/source.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

json::Value call(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

json::Value wait_ms(int ms) { return json::Value{{"sleepMs", ms}}; }

// Every report of one name so far, in order (the harness waits for the first).
std::vector<json::Value> reports(const AppProcess& app, const std::string& name) {
  std::vector<json::Value> out;
  std::istringstream log(app.log_text());
  const std::string marker = "[e2e][INFO] E2E " + name + " ";
  for (std::string line; std::getline(log, line);)
    if (auto at = line.find(marker); at != std::string::npos)
      if (auto value = json::parse_strict(line.substr(at + marker.size()))) out.push_back(*value);
  return out;
}

// The sources' news as "<type> <source>" texts, in the order the page got them.
std::vector<std::string> source_news(const AppProcess& app) {
  std::vector<std::string> out;
  for (const auto& e : reports(app, "event:recording://source"))
    out.push_back(e["type"].get<std::string>() + " " + e["source"].get<std::string>());
  return out;
}

class HungServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = audio::testing::sine_mic_server();
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
    options_.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    options_.display = &display_;
  }
  void TearDown() override { resume(); }

  void stop_server() { ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0); }
  void resume() {
    if (server_) ::kill(server_->pid(), SIGCONT);
  }
  void launch(json::Value steps) {
    json::Value config{{"mode", "script"},
                       {"steps", std::move(steps)},
                       {"listen", json::Value::array({"recording://state", "recording://source"})}};
    options_.config = config.dump();
    app_.emplace(kE2eApp, options_);
  }
  json::Value report(const std::string& name, std::chrono::milliseconds bound = 90s) {
    auto value = app_->wait_for_report(name, bound);
    EXPECT_TRUE(value) << "no report " << name << "\n" << app_->log_text();
    return value.value_or(json::Value());
  }

  std::optional<audio::testing::PulseServer> server_;
  Display display_;
  AppOptions options_;
  std::optional<AppProcess> app_;
};

TEST_F(HungServer, AStartWhileTheServerIsStoppedFailsWithinItsBoundAndLeavesNothing) {
  stop_server();
  launch(json::Value::array({
      call("before", "recordings_list"),
      call("start", "recording_start", {{"args", {{"mode", "both"}}}}),
      call("list", "recordings_list"),
      call("devices", "audio_list_devices"),
      wait_ms(4000),  // the server runs again meanwhile
      call("again", "recording_start", {{"args", {{"mode", "both"}}}}),
      wait_ms(1500),
      call("stop", "recording_stop", {{"id", "$again"}}),
  }));
  ASSERT_TRUE(app_->wait_for_report("before", 90s)) << app_->log_text();
  const auto asked = std::chrono::steady_clock::now();
  auto start = report("start", audio::kStartTimeout + 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, audio::kStartTimeout);
  // the server's fault, not a computer without a monitor
  EXPECT_EQ(start["error"]["code"], "audio.server_unavailable") << start.dump();
  EXPECT_EQ(report("list").dump(), R"({"ok":true,"value":[]})");
  // the device answer did not wait for the server, and offers none of ALSA's plugins
  // in its place: with nothing known yet, it is empty
  EXPECT_EQ(report("devices").dump(), R"({"ok":true,"value":[]})");
  EXPECT_TRUE(reports(*app_, "event:recording://state").empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(app_->data_dir() / "recordings", ec) || ec);

  resume();
  auto again = report("again");
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  auto stopped = report("stop", 60s);
  EXPECT_EQ(stopped["value"]["status"], "ready") << stopped.dump();
  std::vector<std::string> states;
  for (const auto& e : reports(*app_, "event:recording://state")) states.push_back(e["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"starting", "recording", "stopping", "idle"}));
}

// The page stops the recording once it has heard of both losses: a stop at a fixed
// time would race the restarts, whose length only their bound limits.
TEST_F(HungServer, AHangMidRecordingReachesThePageAsFailedThenLostAndTheStopKeepsTheRecording) {
  json::Value steps = json::Value::array({call("start", "recording_start", {{"args", {{"mode", "both"}}}})});
  for (const char* name : {"news-1", "news-2", "news-3", "news-4"})
    steps.push_back(json::Value{{"name", name}, {"event", "recording://source"}});
  steps.push_back(call("stop", "recording_stop", {{"id", "$start"}}));
  launch(std::move(steps));
  auto start = report("start");
  ASSERT_TRUE(start["ok"].get<bool>()) << start.dump();
  const auto id = start["value"].get<std::string>();
  std::this_thread::sleep_for(2s);
  const auto hung_at = std::chrono::steady_clock::now();
  stop_server();
  auto news_has = [&](const std::vector<std::string>& wanted, std::chrono::milliseconds bound) {
    return eventually(
        [&] {
          auto news = source_news(*app_);
          return std::ranges::all_of(wanted, [&](const auto& w) { return std::ranges::find(news, w) != news.end(); });
        },
        bound);
  };
  ASSERT_TRUE(news_has({"source_failed mic", "source_failed system"}, 60s)) << app_->log_text();
  // The bound runs from the last data, which may have come a fragment before the stop.
  EXPECT_GE(std::chrono::steady_clock::now() - hung_at, audio::kFirstDataTimeout - 100ms);
  // each names its device by its description, then says what happened
  for (const auto& e : reports(*app_, "event:recording://source"))
    if (e["type"] == "source_failed") {
      EXPECT_EQ(e["sessionId"], id);
      const auto text = e["message"].get<std::string>();
      const auto device = e["source"] == "mic" ? "「Sine source at 440 Hz」" : "「Monitor of Desk_Speakers」";
      EXPECT_EQ(text, device + std::string(audio::kStalledText));
    }
  ASSERT_TRUE(news_has({"source_lost mic", "source_lost system"}, audio::testing::kSourceLostWithin))
      << app_->log_text();
  EXPECT_EQ(source_news(*app_).size(), 4u);  // each failed once, then lost; nothing recovered

  auto stopped = report("stop", 90s);
  ASSERT_TRUE(stopped["ok"].get<bool>()) << stopped.dump();
  const auto& recording = stopped["value"];
  EXPECT_EQ(recording["status"], "ready");
  ASSERT_EQ(recording["tracks"].size(), 2u);
  // it ran until both were lost: 2 s, the stall, then the restarts' waits at least
  const auto lost_after = 2s + audio::kFirstDataTimeout - 100ms + audio::kRestartWaits;
  EXPECT_GT(recording["durationMs"].get<std::int64_t>(), std::chrono::milliseconds(lost_after).count());
  // what was recorded before the hang is in the microphone's track
  auto mic = audio::testing::read_pcm16_samples(recording["tracks"][0]["path"].get<std::string>());
  int peak = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(mic.size(), 32000); ++i)
    peak = std::max(peak, std::abs(int{mic[i]}));
  EXPECT_GT(peak, 1000);
}

}  // namespace
}  // namespace ostrel::e2e
