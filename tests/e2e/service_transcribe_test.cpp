// What the user asks of a signed-in account on the service's double: "Transcribe" on a
// ready recording sends it through the upload runner, the transcription mode chosen in
// Settings is kept across a restart, and a forged sign-in link handed over by a second
// launch leaves the account signed in.
#include "service_fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

constexpr const char* kManual = "Only when I ask for it on a recording";
constexpr const char* kAuto = "Automatically after each recording is saved";

json::Value inspect_radio(const std::string& as, const char* name) {
  return {{"inspect", as}, {"role", "radio"}, {"name", name}};
}
json::Value enabled_radio(const char* name) {
  return {{"wait", {{"role", "radio"}, {"name", name}, {"disabled", false}}}, {"timeoutMs", 60'000}};
}
// Whether the one radio an inspect step found was checked; none when it found other than one.
std::optional<bool> checked(const std::optional<json::Value>& inspected) {
  if (!inspected || !inspected->is_array() || inspected->size() != 1) return std::nullopt;
  return (*inspected)[0]["checked"].get<bool>();
}

TEST_F(Service, TranscribeOnAReadyRecordingUploadsItAndTheChosenModeSurvivesARestart) {
  auto pulse = audio::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE(pulse->add_sine_source("sinemic", 440));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "sinemic"}));

  const json::Value the_recording = {{"role", "button"}, {"within", {{"role", "list"}, {"name", "Recordings"}}}};
  auto steps = sign_in_steps();
  append(steps, {click("link", "Settings"),
                 enabled_radio(kManual),
                 inspect_radio("manual-at-first", kManual),
                 click("link", "Record"),
                 pause_ms(1500),
                 click("button", "Start recording"),
                 wait_for("button", "Stop and save"),
                 pause_ms(5000),
                 click("button", "Stop and save"),
                 wait_text("You find it under Recordings."),
                 invoke("upload_list", json::Value::object(), "uploads-before"),
                 click("link", "Recordings"),
                 json::Value{{"click", the_recording}},
                 click("button", "Transcribe"),
                 wait_text("Queued for transcription"),
                 click("link", "Uploads"),
                 wait_text("done", 180'000),
                 invoke("upload_list", json::Value::object(), "uploads"),
                 click("link", "Settings"),
                 enabled_radio(kAuto),
                 click("radio", kAuto),
                 invoke("settings_get", {{"key", "transcription.mode"}}, "mode-chosen")});
  AppProcess app(kWebApp, options_with_pulse(steps));

  EXPECT_EQ(checked(played(app, "manual-at-first")), true) << "\"manual\" while the mode is unset";
  const auto before = played(app, "uploads-before", 300s);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["value"], json::Value::array()) << "nothing goes up by itself in \"manual\" mode";

  const auto task = the_done_upload(app);
  ASSERT_TRUE(task);
  EXPECT_GT(stored_size(app, *task), 0u);

  const auto chosen = played(app, "mode-chosen");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["value"], "auto") << chosen->dump();

  app.start_again(config(json::Value::array({wait_for_frame(), click("link", "Settings"), enabled_radio(kAuto),
                                             inspect_radio("auto-after-restart", kAuto),
                                             inspect_radio("manual-after-restart", kManual)})));
  EXPECT_EQ(checked(played(app, "auto-after-restart")), true);
  EXPECT_EQ(checked(played(app, "manual-after-restart")), false);
}

// A browser opening the link starts the client a second time, which hands it to the
// running one: refused because no sign-in is under way, it changes nothing. A foreign link
// after it, which the page answers with a notice, tells the steps that both were handled.
TEST_F(Service, AForgedSignInLinkLeavesTheAccountSignedIn) {
  auto steps = sign_in_steps();
  append(steps,
         {report("signed-in"), wait_text("That link is not a sign-in link for Ostrel.", 120'000), report("after-links"),
          wait_for("heading", kUserName, 1'000), wait_for("button", "Sign out", 1'000), report("still-signed-in")});
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(played(app, "signed-in"));
  const auto tokens = fs::read_file(token_file(app));
  ASSERT_TRUE(tokens);

  EXPECT_EQ(app.launch_again({"ostrel://callback?code=x&state=y"}), 0);
  ASSERT_TRUE(eventually([&] { return app.log_text().find("ignored a sign-in callback") != std::string::npos; }, 60s))
      << app.log_text();
  EXPECT_EQ(app.launch_again({"ostrel://elsewhere"}), 0);

  const auto after = played(app, "after-links");
  const auto text = page_text(after);
  EXPECT_NE(text.find(kUserName), std::string::npos) << text;
  EXPECT_EQ(text.find("You are not signed in"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sign-in did not complete"), std::string::npos) << text;
  EXPECT_TRUE(played(app, "still-signed-in"));
  EXPECT_EQ(fs::read_file(token_file(app)).value_or(""), *tokens) << "the tokens are as they were";
}

}  // namespace
}  // namespace ostrel::e2e
