// A recording cut off by SIGKILL, as the web application offers it back at the next start:
// the recording screen started it, the frame's recovery offer saves it, and the library
// then holds it ready. The microphone is a sine source of a private PulseAudio server.
#include "harness.hpp"
#include "service_steps.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

const char* const kWebApp = OSTREL_E2E_WEB_APP;

using namespace web_steps;

TEST(Recovery, ARecordingCutOffBySigkillIsOfferedAndSavedAtTheNextStart) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  AppOptions options;
  options.display = &display;
  options.env = {{"PULSE_SERVER", std::getenv("PULSE_SERVER")},
                 {"LANG", "en_US.UTF-8"},
                 {"LC_ALL", "en_US.UTF-8"},
                 {"LANGUAGE", "en_US"}};
  options.config = config(json::Value::array({
      wait_for_frame(),
      click("link", "Record"),
      pause_ms(1500),  // the devices are listed before the button is enabled
      click("button", "Start recording"),
      wait_for("button", "Stop and save"),
      pause_ms(5000),
      report("recording"),
  }));
  AppProcess app(kWebApp, options);
  ASSERT_TRUE(app.wait_for_report("recording", 120s)) << app.log_text();
  ::kill(app.pid(), SIGKILL);
  ASSERT_TRUE(app.wait_exit(30s));

  app.start_again(config(json::Value::array({
      wait_for("heading", "Recover an unfinished recording?"),
      click("button", "Save recording"),
      wait_text("was saved."),
      invoke("recordings_list", json::Value::object(), "library"),
  })));
  auto library = app.wait_for_report("library", 120s);
  ASSERT_TRUE(library) << app.log_text();
  ASSERT_EQ((*library)["ok"], true) << library->dump();
  const auto& list = (*library)["value"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["status"], "ready") << list.dump();
  EXPECT_GT(list[0]["durationMs"].get<std::int64_t>(), 1000) << "what was captured before the kill is kept";
  EXPECT_FALSE(app.wait_for_report("step-failed", 0ms)) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
