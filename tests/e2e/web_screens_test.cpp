// The screens of the web application in the real client, played by its test driver as a
// user would: recording from a private PulseAudio microphone into the recordings list,
// the notes of a seeded replica with search as you type, and a setting kept across a
// restart. Each screen's screenshot is kept in the build folder.
#include "file_chooser.hpp"
#include "harness.hpp"
#include "screen_shots.hpp"
#include "tray_peer.hpp"
#include "window_points.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/meeting/testing/fake_apps.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The path is a macro fixed when the tests are built. The ffmpeg install test starts a different
// program, OSTREL_E2E_WEB_MIRROR_APP, in its place.
const char* const kWebApp = OSTREL_E2E_WEB_APP;

// The first step of most screens: the main window's page is up, its navigation shown.
constexpr const char* kNavigationShown = R"(
    {"wait":{"role":"navigation"},"timeoutMs":60000},)";

// The test build has no service: a test of a cloud screen gives it one on this computer
// that does not answer, so the screen shows, signed out.
constexpr const char* kQuietService =
    R"("service":{"baseUrl":"http://127.0.0.1:9","signinEndpoint":"http://127.0.0.1:9","signinAppId":"e2e"},)";

// Joins the pieces as plain text, so `steps` must be objects separated by commas with none after
// the last. kQuietService ends in a comma and therefore goes before "steps"; kNavigationShown ends
// in one too, so a step must follow it. For example, a single {"report":"a"} with `cloud` false
// gives {"web":{"steps":[{"report":"a"}]}}.
std::string driver_config(const std::string& steps, bool cloud = false) {
  return std::string(R"({"web":{)") + (cloud ? kQuietService : "") + R"("steps":[)" + steps + "]}}";
}

// Keeps the order of the inspection, so callers that don't care about order sort the result. An
// inspection that matched nothing gives an empty list; an element without a text name throws and
// fails the test.
std::vector<std::string> names_of(const json::Value& inspected) {
  std::vector<std::string> names;
  for (const auto& element : inspected) names.push_back(element["name"].get<std::string>());
  return names;
}

// Each element's name begins with the title in the same place (a result adds its snippet).
void expect_titles(const json::Value& inspected, const std::vector<std::string>& titles) {
  auto names = names_of(inspected);
  // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
  // helper, so the calling test carries on after it.
  ASSERT_EQ(names.size(), titles.size()) << inspected.dump();
  // rfind from position 0 can match only at the very start, which makes this a "begins with"
  // check: "Hiring plan the kangaroo" passes for "Hiring plan", while "My Hiring plan" does not.
  for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(names[i].rfind(titles[i], 0), 0u) << names[i];
}

// With a timeout of zero it gives a late error no time to arrive, so the tests call it after the
// last report or screenshot they expect from a run.
void expect_no_page_error(const AppProcess& app) {
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

// Clicks the player's play button: the second of its controls from the left, after "back
// 15 seconds", each control about as wide as the bar is high.
void press_play(const Display& display, const json::Value& player) {
  // xdotool picks its X server from DISPLAY; without this it would move the pointer of whatever
  // display the tests themselves were started from.
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto origin = window_origin(env);
  ASSERT_TRUE(origin);
  // The last argument is a distance from the element's left edge. With a bar 40 pixels high the
  // second control covers about 40 to 80, and 40 * 1.8 = 72 falls inside it.
  const auto [x, y] = screen_point(*origin, player, player["height"].get<double>() * 1.8);
  // --sync holds the click back until the pointer has really moved; otherwise it could land where
  // the pointer was before.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, env));
}

// The client on the test's display and bus, playing `steps`; `sound` hands it the private
// sound server, `cloud` a service that does not answer.
AppOptions screen_options(Display& display, SessionBus& bus, const std::string& steps, bool sound = false,
                          bool cloud = false) {
  // The display and the bus are kept as pointers, so both must outlive the client. The tests
  // declare them before their AppProcess, which C++ then destroys first.
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  // PULSE_SERVER is read from this process's own environment and must be set by now, as a null
  // pointer cannot become a string. The tests that pass `sound` start their sine_mic_server before
  // they call this.
  if (sound) options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  options.config = driver_config(steps, cloud);
  return options;
}

// The whole script is handed over at the start and runs in the client, while the code below it
// follows along by report name. Each hold_for_shot in the steps has an expect_screenshot of the
// same name below, in the same order; adding or moving one means changing the other as well.
TEST(RecordAndRecordingsScreens, RecordPauseResumeStopThenRenameFileIntoAFolderAndDeleteWithConfirmation) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();

  Display display;
  SessionBus bus;
  // Far above the 200 characters that the alert in the steps names as the limit, so this rename
  // has to be refused.
  const std::string long_title(500, 'x');
  // The folders are seeded before the recordings page opens, so its Folder box has "f2" to offer.
  // A meter is inspected only after a wait saw it above 0, and the sleep after Pause gives it time
  // to fall. The blank title has no message to wait for, so a short sleep stands before the list
  // is read again. " · " picks the recording's row out of the page's other buttons, and typing an
  // empty text into the Folder box chooses "No folder".
  AppProcess app(kWebApp, screen_options(display, bus,
                                         R"(
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"invoke":"offline_open_user","args":{"userId":"u1"}},
    {"invoke":"cache_upsert","args":{"items":[
      {"kind":"folder","id":"f1","title":"Customer calls","payload":null},
      {"kind":"folder","id":"f2","title":"周会","payload":null}]}},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"inspect":"recording","role":"meter"},
    )" + hold_for_shot("record") + R"(,
    {"click":{"role":"button","name":"Pause"}},
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":20000},
    {"sleep":600},
    {"inspect":"paused","role":"meter"},
    {"click":{"role":"button","name":"Resume"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"sleep":1000},
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"report":"saved","texts":{"role":"status","contains":"Saved"}},
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"role":"button","contains":" · "},"timeoutMs":20000},
    {"invoke":"recordings_list","as":"listed"},
    {"inspect":"rows","role":"button","contains":" · "},
    {"click":{"role":"button","contains":" · "}},
    {"wait":{"role":"textbox","name":"Title"}},
    {"type":{"role":"textbox","name":"Title","text":")" +
                                             long_title + R"("}},
    {"click":{"role":"button","name":"Rename"}},
    {"wait":{"role":"alert","contains":"A title needs between 1 and 200 characters"}},
    {"type":{"role":"textbox","name":"Title","text":"   "}},
    {"click":{"role":"button","name":"Rename"}},
    {"sleep":300},
    {"invoke":"recordings_list","as":"after-bad-titles"},
    {"type":{"role":"textbox","name":"Title","text":"Weekly sync 周会 <b>"}},
    {"click":{"role":"button","name":"Rename"}},
    {"wait":{"role":"status","name":"Renamed."}},
    {"wait":{"role":"button","contains":"Weekly sync 周会 <b>"}},
    {"invoke":"recordings_list","as":"renamed"},
    {"type":{"role":"combobox","name":"Folder","text":"f2"}},
    {"wait":{"role":"status","name":"Filed."}},
    {"invoke":"recordings_list","as":"filed"},
    {"type":{"role":"combobox","name":"Folder","text":""}},
    {"sleep":1000},
    {"invoke":"recordings_list","as":"unfiled"},
    )" + hold_for_shot("recordings") + R"(,
    {"click":{"role":"button","name":"Delete"}},
    {"wait":{"role":"alertdialog"}},
    {"click":{"role":"button","name":"Cancel","within":{"role":"alertdialog"}}},
    {"sleep":300},
    {"inspect":"dialog-after-cancel","role":"alertdialog"},
    {"invoke":"recordings_list","as":"after-cancel"},
    {"click":{"role":"button","name":"Delete"}},
    {"click":{"role":"button","name":"Delete","within":{"role":"alertdialog"}}},
    {"wait":{"text":"No recordings yet"},"timeoutMs":20000},
    {"invoke":"recordings_list","as":"after-delete"},
    )" + hold_for_shot("recordings-empty"),
                                         true));

  // The meter moves while recording and rests while paused.
  auto recording = reached(app, "recording");
  // Recording from the microphone alone shows one meter; a second one here would mean that system
  // audio was being recorded too.
  ASSERT_EQ(names_of(recording), std::vector<std::string>{"Microphone"}) << recording.dump();
  EXPECT_GT(recording[0]["valueNow"].get<int>(), 0);
  expect_screenshot(display, app, "record");
  auto paused = reached(app, "paused");
  // The meter stays on the page during a pause and reads 0. Checking the count first keeps a
  // vanished meter from passing for a resting one.
  ASSERT_EQ(paused.size(), 1u) << paused.dump();
  EXPECT_EQ(paused[0]["valueNow"], 0);

  // The saved recording is the one the list shows.
  auto saved = reached(app, "saved", 90s);
  // An "invoke" step with "as" reports the command's result under "value", here the array of
  // recordings.
  auto listed = reached(app, "listed")["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // Kept for the end of the test, when the recording has left the list and its folder on disk can
  // be found only by this id.
  const auto id = listed[0]["id"].get<std::string>();
  const auto title = listed[0]["title"].get<std::string>();
  EXPECT_EQ(listed[0]["status"], "ready");
  EXPECT_EQ(listed[0]["mode"], "mic");
  // The steps record for at least a second after Resume, besides the time before Pause, so a
  // length of 1000 ms or less would mean that sound was lost.
  EXPECT_GT(listed[0]["durationMs"].get<std::int64_t>(), 1000);
  ASSERT_EQ(saved["texts"].size(), 1u);
  EXPECT_NE(saved["texts"][0].get<std::string>().find(title), std::string::npos) << saved.dump();
  auto rows = names_of(reached(app, "rows"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rfind(title, 0), 0u) << rows[0];

  // Titles the library refuses change nothing; a good one, markup included, is kept as text.
  EXPECT_EQ(reached(app, "after-bad-titles")["value"][0]["title"], title);
  EXPECT_EQ(reached(app, "renamed")["value"][0]["title"], "Weekly sync 周会 <b>");

  // A folder of the replica is offered and filing into it is kept; "No folder" undoes it.
  EXPECT_EQ(reached(app, "filed")["value"][0]["folderId"], "f2");
  EXPECT_EQ(reached(app, "unfiled")["value"][0]["folderId"], nullptr);
  expect_screenshot(display, app, "recordings");

  // Cancelling the confirmation keeps the recording; confirming removes it and its files.
  EXPECT_EQ(reached(app, "dialog-after-cancel"), json::Value::array());
  EXPECT_EQ(reached(app, "after-cancel")["value"].size(), 1u);
  EXPECT_EQ(reached(app, "after-delete")["value"], json::Value::array());
  // The list alone could be emptied while the sound stayed on disk, so the recording's own folder
  // is looked for as well.
  EXPECT_FALSE(fs::exists(app.data_dir() / "recordings" / id));
  expect_screenshot(display, app, "recordings-empty");
  expect_no_page_error(app);
}

// Both sources need something to hear: the sine microphone feeds one meter, and a tone played into
// the speaker sink feeds the other. Sink and tone are set up before the client starts, so the
// system audio meter has sound from the first moment of recording.
TEST(RecordScreen, BothSourcesMoveTheirMetersAndSaveABothRecordingThatPlays) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  // The same sink that the tone is played into below. If the default were another sink, the tone
  // and the desktop's normal output would be in different places.
  ASSERT_TRUE(pulse->pactl({"set-default-sink", "spk"}));
  TempDir files;
  const auto tone = files.path / "call.wav";
  // The tone has to last until both meters have been read. The waits ahead of that may take 60 +
  // 20 + 20 = 100 seconds, so 120 leaves some room.
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=120", "-ar", "48000",
                        "-ac", "2", tone.string()},
                       {}, 60s));
  auto playing = pulse->play(tone, "spk");
  ASSERT_TRUE(playing) << playing.error();

  Display display;
  SessionBus bus;
  // stop_and_open_saved supplies the steps that end in the "listed" report and open the saved
  // recording. The "play" step then reports twice: "played-rect" with the player's place on the
  // page, and "played" with the outcome. The click that starts the sound has to come from this
  // test between the two.
  AppProcess app(kWebApp, screen_options(display, bus,
                                         R"(
    {"wait":{"role":"radio","name":"Microphone and system audio","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Microphone and system audio"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"wait":{"role":"meter","name":"System audio","valueAbove":0},"timeoutMs":20000},
    {"inspect":"recording","role":"meter"},
    )" + hold_for_shot("record-both") + R"(,)" +
                                             stop_and_open_saved() + R"(
    {"wait":{"role":"textbox","name":"Title"}},
    {"play":"played","timeoutMs":20000})",
                                         true));

  auto recording = reached(app, "recording");
  auto names = names_of(recording);
  // The order of the meters on the page is not part of what is tested, so the names are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"Microphone", "System audio"})) << recording.dump();
  for (const auto& meter : recording) EXPECT_GT(meter["valueNow"].get<int>(), 0) << meter.dump();
  expect_screenshot(display, app, "record-both");

  auto listed = reached(app, "listed", 90s)["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["status"], "ready");
  EXPECT_EQ(listed[0]["mode"], "both");
  EXPECT_GT(listed[0]["durationMs"].get<std::int64_t>(), 1000);

  // The player loads the saved file and starts playing it. How fast its time then moves
  // is the sound server's pace, which a loaded machine can hold at 0 for many seconds.
  auto player = reached(app, "played-rect", 60s);
  ASSERT_TRUE(player.is_object()) << player.dump();
  // Must come before the wait for "played", since the step waits for this click and gives up after
  // 20 seconds.
  press_play(display, player);
  auto played = reached(app, "played", 60s);
  EXPECT_EQ(played["played"], true) << played.dump() << "\n" << app.log_text();
  EXPECT_EQ(played["error"], nullptr) << played.dump();
  // The player counts in seconds and the library in milliseconds, so this is the same bound as the
  // 1000 above, now read from the file the player loaded.
  EXPECT_GT(played["duration"].get<double>(), 1.0) << played.dump();
  expect_no_page_error(app);
}

// The client opens the file chooser twice, and this test answers it from outside with choose_file.
// Each answer has to match the Import click that the script has reached: the sound first, then,
// after the screenshot, the text file.
TEST(RecordingsScreen, ImportThroughTheFileChooserAndANonMediaFileAddsNothing) {
  TempDir files;
  const auto tone = files.path / "Customer call.wav";
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ar", "44100",
                        "-ac", "2", tone.string()},
                       {}, 60s));
  // Its name ends in .wav but it holds plain text, so only a check of the content can refuse it; a
  // check of the extension would let it in.
  const auto not_media = files.path / "minutes.wav";
  // `fs` in this file stands for std::filesystem, so the project's own file helpers need the
  // longer name.
  ASSERT_TRUE(ostrel::fs::write_atomic(not_media, "These are the minutes, not a sound.\n"));

  Display display;
  SessionBus bus;
  // The progress bar is waited for before the "Imported" status, so an import that finished
  // without showing one would stop the script there and "progress-shown" would not arrive.
  AppProcess app(kWebApp, screen_options(display, bus, std::string(kNavigationShown) + R"(
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"text":"No recordings yet"},"timeoutMs":20000},
    {"click":{"role":"button","contains":"Import file"}},
    {"wait":{"role":"progressbar","name":"Importing…"},"timeoutMs":60000},
    {"report":"progress-shown"},
    {"wait":{"role":"status","contains":"Imported"},"timeoutMs":60000},
    {"report":"imported","texts":{"role":"status","contains":"Imported"}},
    {"invoke":"recordings_list","as":"listed"},
    {"inspect":"rows","role":"button","contains":" · "},
    )" + hold_for_shot("import") + R"(,
    {"click":{"role":"button","contains":"Import file"}},
    {"wait":{"role":"alert"},"timeoutMs":60000},
    {"report":"refused","texts":{"role":"alert"}},
    {"invoke":"recordings_list","as":"after-refused"})"));

  choose_file(display, app, tone);
  reached(app, "progress-shown");
  auto imported = reached(app, "imported");
  auto listed = reached(app, "listed")["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const auto title = listed[0]["title"].get<std::string>();
  // The title is the file's name without its folder or extension.
  EXPECT_EQ(title, "Customer call");
  EXPECT_EQ(listed[0]["status"], "ready");
  // Coding and resampling may shift the length a little: anything from 2800 to 3200 ms passes for
  // the three second tone.
  EXPECT_NEAR(listed[0]["durationMs"].get<double>(), 3000, 200);
  ASSERT_EQ(imported["texts"].size(), 1u);
  EXPECT_NE(imported["texts"][0].get<std::string>().find(title), std::string::npos) << imported.dump();
  expect_titles(reached(app, "rows"), {title});
  expect_screenshot(display, app, "import");

  choose_file(display, app, not_media);
  auto refused = reached(app, "refused");
  ASSERT_EQ(refused["texts"].size(), 1u) << refused.dump();
  EXPECT_EQ(refused["texts"][0], "That file holds no sound Ostrel can read. Choose an audio or video file.");
  auto after = reached(app, "after-refused")["value"];
  ASSERT_EQ(after.size(), 1u) << after.dump();
  // Comparing the id as well as the count shows that the first recording is still the one listed,
  // and not replaced by a new one.
  EXPECT_EQ(after[0]["id"], listed[0]["id"]);
  expect_no_page_error(app);
}

// The seeded items are chosen so that each search proves one thing. "kangaroo" stands only in the
// body of n3, so finding it shows that bodies are searched. "budget" is in a note and in a folder,
// and just the note may appear. "周会" is the start of a title written without spaces, and "zzqx" is
// in nothing.
TEST(NotesScreen, SeededNotesSearchAsYouTypeAndOpenANote) {
  Display display;
  SessionBus bus;
  // The signed-out message shows first, because the service does not answer and no user is open
  // yet. Leaving for Record and coming back opens the notes screen anew, now with the seeded
  // replica. Each search waits until its list is no longer busy, or the inspection could read the
  // results of the search before it. The body's <i> is waited for as visible text, so a page that
  // treated it as markup would fail.
  AppProcess app(kWebApp, screen_options(display, bus, std::string(kNavigationShown) + R"(
    {"click":{"role":"link","name":"Notes"}},
    {"wait":{"text":"Sign in to see your notes"}},
    {"invoke":"offline_open_user","args":{"userId":"u1"}},
    {"invoke":"cache_upsert","args":{"items":[
      {"kind":"note","id":"n1","title":"Quarterly budget review","payload":null},
      {"kind":"note","id":"n2","title":"周会纪要","payload":null},
      {"kind":"note","id":"n3","title":"Hiring plan","payload":null},
      {"kind":"folder","id":"f1","title":"Budget folder","payload":null}]}},
    {"invoke":"cache_set_body","args":{"kind":"note","id":"n3","body":"the kangaroo numbers for <i>next</i> year"}},
    {"click":{"role":"link","name":"Record"}},
    {"click":{"role":"link","name":"Notes"}},
    {"wait":{"role":"button","contains":"Hiring plan"}},
    {"inspect":"listed","role":"button","within":{"role":"list","name":"Notes"}},
    {"keystrokes":{"role":"textbox","name":"Search notes","text":"kangaroo"},
     "until":{"role":"list","name":"Search results","busy":false},"as":"typed"},
    {"inspect":"kangaroo","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"budget"}},
    {"wait":{"role":"list","name":"Search results","busy":false}},
    {"inspect":"budget","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"周会"}},
    {"wait":{"role":"list","name":"Search results","busy":false}},
    {"inspect":"cjk","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"zzqx"}},
    {"wait":{"text":"No note mentions “zzqx”."}},
    {"type":{"role":"textbox","name":"Search notes","text":"kangaroo"}},
    {"click":{"role":"button","contains":"Hiring plan"}},
    {"wait":{"text":"the kangaroo numbers for <i>next</i> year"}},
    {"report":"opened"},
    )" + hold_for_shot("notes"),
                                         false, true));

  auto listed = names_of(reached(app, "listed"));
  // Sorting compares bytes, which puts the two English titles before the Chinese one, as the
  // expected list has them.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Hiring plan", "Quarterly budget review", "周会纪要"}));
  // One time for each letter typed, and "kangaroo" has 8. Fewer would mean that some keystroke
  // never got its results on the screen.
  auto typed = reached(app, "typed")["ms"];
  EXPECT_EQ(typed.size(), 8u) << "every keystroke's results were painted";
  // Only notes are results: the folder of the same word is not one.
  expect_titles(reached(app, "kangaroo"), {"Hiring plan"});
  expect_titles(reached(app, "budget"), {"Quarterly budget review"});
  expect_titles(reached(app, "cjk"), {"周会纪要"});
  auto opened = reached(app, "opened");
  EXPECT_EQ(opened["path"], "/notes/n3");
  expect_screenshot(display, app, "notes");
  expect_no_page_error(app);
}

TEST(SettingsScreen, ChangedSettingsAreStillThereAfterARestart) {
  Display display;
  SessionBus bus;
  // Closing to the tray is offered only where a tray shows the client.
  TrayPeer tray_host(display, bus, true);
  // Shared by both runs of the client. It ends without a comma, so whatever is added to it has to
  // begin with one.
  const std::string open_settings = std::string(kNavigationShown) + R"(
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"checkbox","name":"Closing the window keeps Ostrel running in the tray","disabled":false}},
    {"sleep":500})";
  // The box is inspected before the click to show that it starts out checked; the click then makes
  // it false. The second of sleep gives both changes time to be stored before the value is read
  // back and the client is started again.
  AppProcess app(kWebApp, screen_options(display, bus, open_settings + R"(,
    {"inspect":"first-tray","role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"},
    {"click":{"role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"}},
    {"type":{"role":"combobox","name":"Recording widget","text":"never"}},
    {"sleep":1000},
    {"invoke":"settings_get","args":{"key":"app.close-to-tray"},"as":"stored-tray"},
    {"report":"changed"})"));
  auto first = reached(app, "first-tray");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["checked"], true);
  EXPECT_EQ(reached(app, "stored-tray")["value"], false);
  // Reported by the last step, so the restart below does not cut the script short.
  reached(app, "changed");
  expect_no_page_error(app);

  // The second run gets new steps and reports under "again-" names, so a report left from the
  // first run cannot be taken for one of its own.
  app.start_again(driver_config(open_settings + R"(,
    {"inspect":"again-tray","role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"},
    {"inspect":"again-widget","role":"combobox","name":"Recording widget"},
    )" + hold_for_shot("settings")));
  auto tray = reached(app, "again-tray");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["checked"], false);
  auto widget = reached(app, "again-widget");
  ASSERT_EQ(widget.size(), 1u);
  // "never" was chosen by hand in the first run, so seeing it here shows that the widget setting
  // was stored too and not just shown.
  EXPECT_EQ(widget[0]["value"], "never");
  expect_screenshot(display, app, "settings");
  expect_no_page_error(app);
}

// At login the panel may answer after the settings screen has asked whether a tray shows
// the client: the option comes once it has.
TEST(SettingsScreen, OpenedBeforeThePanelAnswersItOffersTheTrayOnceItHas) {
  Display display;
  SessionBus bus;
  TrayPeer tray_host(display, bus, true);
  // Before the client starts, so that its first question about the tray is sure to go unanswered.
  tray_host.pause();
  // The widget setting shows that the screen is up without the tray's answer, and the short sleep
  // leaves time for the question to be asked. Only after "opened" does the script wait for the
  // tray option.
  AppProcess app(kWebApp, screen_options(display, bus, std::string(kNavigationShown) + R"(
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"combobox","name":"Recording widget"}},
    {"sleep":300},
    {"report":"opened"},
    {"wait":{"role":"checkbox","name":"Closing the window keeps Ostrel running in the tray","disabled":false}},
    {"inspect":"tray","role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"})"));
  reached(app, "opened");
  // Must follow "opened": resuming earlier would let the tray answer before the screen was there,
  // and the late answer would go untested.
  tray_host.resume();
  auto tray = reached(app, "tray");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["checked"], true);
  expect_no_page_error(app);
}

// Every group of steps has the same shape: read the stored value, enter something that must be
// refused, wait for its message and read the value again. The checks below compare the two
// readings and the wording.
TEST(SettingsScreen, BadInputGetsAClearMessageAndChangesNothing) {
  Display display;
  SessionBus bus;
  // The raw string needs the S in its delimiter because the ffmpeg box's label ends in a bracket
  // followed by a quote, which would close a plain one. A limit of 1 is too small and 12.5 is not
  // whole, so both have to bring the same message. The two shortcuts are first made equal and then
  // one is given a key that does not exist.
  auto options = screen_options(display, bus, std::string(kNavigationShown) + R"S(
    {"invoke":"offline_open_user","args":{"userId":"u1"}},
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"textbox","name":"Limit in MiB"}},
    {"wait":{"role":"textbox","name":"Start or stop recording"}},
    {"sleep":500},
    {"invoke":"audio_cache_status","as":"cache-before"},
    {"invoke":"shortcuts_get","as":"shortcuts-before"},
    {"invoke":"media_ffmpeg_status","as":"ffmpeg-before"},
    {"type":{"role":"textbox","name":"Limit in MiB","text":"1"}},
    {"click":{"role":"button","name":"Save limit"}},
    {"wait":{"role":"alert","contains":"The limit is a whole number of at least"}},
    {"type":{"role":"textbox","name":"Limit in MiB","text":"12.5"}},
    {"click":{"role":"button","name":"Save limit"}},
    {"wait":{"role":"alert","contains":"The limit is a whole number of at least"}},
    {"report":"cache-message","texts":{"role":"alert","contains":"The limit"}},
    {"invoke":"audio_cache_status","as":"cache-after"},
    {"type":{"role":"textbox","name":"Use an ffmpeg of your own (full path)","text":"$HOME/not-ffmpeg"}},
    {"click":{"role":"button","name":"Use this ffmpeg"}},
    {"wait":{"role":"alert","contains":"ffmpeg"}},
    {"report":"ffmpeg-message","texts":{"role":"alert","contains":"ffmpeg"}},
    {"invoke":"media_ffmpeg_status","as":"ffmpeg-after"},
    {"type":{"role":"textbox","name":"Start or stop recording","text":"Ctrl+Shift+F9"}},
    {"type":{"role":"textbox","name":"Pause or resume recording","text":"Ctrl+Shift+F9"}},
    {"click":{"role":"button","name":"Save shortcuts"}},
    {"wait":{"role":"alert","contains":"The shortcuts were not changed"}},
    {"report":"duplicate-message"},
    {"type":{"role":"textbox","contains":"Pause or resume recording","text":"Ctrl+Shift+Nope"}},
    {"click":{"role":"button","name":"Save shortcuts"}},
    {"wait":{"text":"is not a shortcut Ostrel understands"}},
    {"report":"invalid-message"},
    {"invoke":"shortcuts_get","as":"shortcuts-after"},
    )S" + hold_for_shot("settings-bad-input"),
                                false, true);
  // Carries the file name typed in the steps. The script runs but prints something other than
  // ffmpeg's answer, so it tests more than a path with nothing there. It must be added before the
  // client is created from these options.
  options.files["not-ffmpeg"] = "#!/bin/sh\necho 'not ffmpeg'\n";
  AppProcess app(kWebApp, options);

  // Each refusal says what was wrong, and what was stored before is still there.
  EXPECT_EQ(reached(app, "cache-after")["value"], reached(app, "cache-before")["value"]);
  EXPECT_EQ(reached(app, "cache-message")["texts"].size(), 1u);
  EXPECT_EQ(reached(app, "ffmpeg-message")["texts"], json::Value::array({"No working ffmpeg was found at that path."}));
  EXPECT_EQ(reached(app, "ffmpeg-after")["value"]["settingsPath"],
            reached(app, "ffmpeg-before")["value"]["settingsPath"]);
  // This report names no element, so its texts are searched as one piece of JSON. The curly quotes
  // can be looked for as they are, because they need no escaping there, unlike straight ones.
  auto duplicate = reached(app, "duplicate-message")["texts"].dump();
  EXPECT_NE(duplicate.find("“Ctrl+Shift+F9” is already the other shortcut"), std::string::npos) << duplicate;
  auto invalid = reached(app, "invalid-message")["texts"].dump();
  EXPECT_NE(invalid.find("“Ctrl+Shift+Nope” is not a shortcut Ostrel understands"), std::string::npos) << invalid;
  // Read after both refused attempts, so neither may have stored even the one shortcut that was
  // valid by itself.
  EXPECT_EQ(reached(app, "shortcuts-after")["value"], reached(app, "shortcuts-before")["value"]);
  expect_screenshot(display, app, "settings-bad-input");
  expect_no_page_error(app);
}

// The test build whose manifest offers ffmpeg-stub.sh from "ffmpeg-mirror.invalid", which
// the client reaches through its HTTP proxy: a loopback server that drips the first
// download out slowly enough to cancel it and hands out the second at once.
TEST(SettingsScreen, FfmpegInstallShowsProgressCancelsAndThenInstalls) {
  TempDir files;
  fs::copy_file(OSTREL_E2E_FFMPEG_STUB, files.path / "ffmpeg");
  // Makes ffmpeg.xz beside the copy, the form the mirror hands out; -k keeps the input and -f
  // overwrites an older result.
  ASSERT_TRUE(run_tool({"xz", "-k", "-f", (files.path / "ffmpeg").string()}, {}, 30s));
  const std::string xz = *::ostrel::fs::read_file(files.path / "ffmpeg.xz");
  // Counted on the server's own threads and read by the test, hence atomic. It is declared before
  // the mirror, as the xz data is, so that both outlive the handler that refers to them.
  std::atomic<int> downloads{0};
  ostrel::testing::Loopback<> mirror;
  // A request sent through an HTTP proxy names the whole address and not just a path, so the
  // pattern accepts anything.
  mirror.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    // The count before the increment decides: the first request sees 0 and is slow, the second
    // sees 1 and is served at once.
    const bool slow = downloads++ == 0;
    // The provider runs after this handler has returned, so `slow` is captured by value; a
    // reference to it would be dangling by then. It is called again with a higher offset until the
    // whole size has been sent.
    res.set_content_provider(xz.size(), "application/x-xz", [&, slow](size_t offset, size_t, httplib::DataSink& sink) {
      if (slow) std::this_thread::sleep_for(300ms);
      // The slow download sends 16 bytes every 300 ms, so 1000 bytes would take 63 calls, about 19
      // seconds. The inner limit keeps the last piece inside the data: at offset 992 of 1000 only
      // 8 bytes are left. When the client has hung up, the write returns false and that ends the
      // transfer.
      return sink.write(xz.data() + offset, std::min<size_t>(slow ? 16 : xz.size(), xz.size() - offset));
    });
  });
  mirror.start();

  Display display;
  SessionBus bus;
  // Waiting for a value above 0 makes sure that some of the file has arrived before Cancel is
  // clicked. The install button's return shows that the cancel has gone through, and only then is
  // the status read and the second install begun.
  auto options = screen_options(display, bus, std::string(kNavigationShown) + R"(
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"button","contains":"Install ffmpeg"},"timeoutMs":20000},
    {"click":{"role":"button","contains":"Install ffmpeg"}},
    {"wait":{"role":"progressbar","name":"Downloading ffmpeg…","valueAbove":0},"timeoutMs":30000},
    {"inspect":"downloading","role":"progressbar","name":"Downloading ffmpeg…"},
    )" + hold_for_shot("settings-ffmpeg") + R"(,
    {"click":{"role":"button","name":"Cancel"}},
    {"wait":{"role":"button","contains":"Install ffmpeg"},"timeoutMs":30000},
    {"invoke":"media_ffmpeg_status","as":"after-cancel"},
    {"click":{"role":"button","contains":"Install ffmpeg"}},
    {"wait":{"role":"status","name":"ffmpeg is installed."},"timeoutMs":60000},
    {"invoke":"media_ffmpeg_status","as":"installed"},
    {"report":"done"})");
  // Set for each scheme, so the choice of address in the manifest does not matter. The mirror has
  // to be running first, and the client takes its environment from these options when it is
  // created.
  options.env["http_proxy"] = options.env["https_proxy"] = options.env["all_proxy"] = mirror.url("");
  AppProcess app(OSTREL_E2E_WEB_MIRROR_APP, options);

  // The bar shows how far the download got while it runs.
  auto downloading = reached(app, "downloading", 90s);
  ASSERT_EQ(downloading.size(), 1u) << downloading.dump();
  EXPECT_GT(downloading[0]["valueNow"].get<int>(), 0) << downloading.dump();
  // Below 100 as well as above 0: the slow first download must still be under way when the bar is
  // read, or there would be nothing left to cancel.
  EXPECT_LT(downloading[0]["valueNow"].get<int>(), 100) << downloading.dump();
  expect_screenshot(display, app, "settings-ffmpeg");

  // Cancelling leaves no managed copy; the next install completes and is used.
  auto cancelled = reached(app, "after-cancel")["value"];
  EXPECT_EQ(cancelled["installing"], false) << cancelled.dump();
  // Checks only that the source is not "managed", because the computer running the test may have
  // an ffmpeg of its own that the client finds.
  EXPECT_NE(cancelled["location"]["source"], "managed") << cancelled.dump();
  auto installed = reached(app, "installed", 90s)["value"];
  EXPECT_EQ(installed["location"]["source"], "managed") << installed.dump();
  EXPECT_EQ(installed["location"]["version"], "9.0.2-mirror") << installed.dump();
  // Exactly two, so the cancelled download was not tried again behind the scenes and the second
  // install did fetch the file anew.
  EXPECT_EQ(downloads.load(), 2);
  reached(app, "done");
  expect_no_page_error(app);
}

// The steps that open the widget page in the main window, ready to record.
const std::string kOpenWidget = std::string(kNavigationShown) + R"(
    {"navigate":"/widget"},
    {"wait":{"role":"button","name":"Start recording"}},)";

// The one recording the page made, reported as "listed": saved, over a second long.
void expect_one_ready_recording(const AppProcess& app) {
  // Waits up to two minutes because the script before this report includes the recording itself
  // and the saving of it. The report must be named "listed" in the calling test's steps.
  auto listed = reached(app, "listed", 120s)["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["status"], "ready");
  // Both callers keep recording for at least 1.5 seconds before they stop, which leaves a margin
  // over this bound.
  EXPECT_GT(listed[0]["durationMs"].get<std::int64_t>(), 1000);
  expect_no_page_error(app);
}

TEST(WidgetPage, ClickingItsRecordButtonStartsARecordingThatStopSaves) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();

  Display display;
  SessionBus bus;
  // The script does not click the record button itself: it reports where the button is and then
  // waits up to 30 seconds for "Stop and save", which appears once the test has made the click
  // with the real pointer. The sleep before the "rect" step lets the page settle, so the reported
  // place still holds when the click comes.
  AppProcess app(kWebApp, screen_options(display, bus, kOpenWidget + R"(
    {"sleep":500},
    {"rect":"record-button","role":"button","name":"Start recording"},
    {"wait":{"role":"button","name":"Stop and save"},"timeoutMs":30000},
    {"sleep":1500},
    )" + hold_for_shot("widget") + R"(,
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"button","name":"Start recording"},"timeoutMs":60000},
    {"sleep":1000},
    {"invoke":"recordings_list","as":"listed"})",
                                         true));
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};

  auto button = reached(app, "record-button");
  ASSERT_TRUE(button.is_object()) << button.dump();
  auto origin = window_origin(env);
  ASSERT_TRUE(origin);
  // Half the width from the left edge is the middle of the button.
  const auto [x, y] = screen_point(*origin, button, button["width"].get<double>() / 2);
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, env));
  expect_screenshot(display, app, "widget", 0.01);
  expect_one_ready_recording(app);
}

// A meeting program that records from the microphone: the widget page offers it; "Not
// now" puts the offer away, and "Record" on the next offer records it until stop saves.
TEST(WidgetPage, APendingMeetingIsOfferedDismissedAndRecorded) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  // Comes after the sound server, which the fake program needs in order to record from its
  // "sinemic" source.
  meeting::testing::FakeApps fakes{{"wemeet"}};
  auto wemeet = fakes.record("wemeet", "sinemic");
  ASSERT_TRUE(wemeet) << wemeet.error();

  Display display;
  SessionBus bus;
  // After "Not now" the same meeting is not offered again by itself, so detection is switched off
  // and on to bring the next offer. The second of sleep before "after-dismiss" would let a wrongly
  // repeated offer show up in the pending value.
  AppProcess app(kWebApp, screen_options(display, bus, kOpenWidget + R"(
    {"invoke":"meeting_set_config","args":{"config":{"enabled":true}}},
    {"wait":{"text":"Tencent Meeting meeting detected"},"timeoutMs":60000},
    {"click":{"role":"button","name":"Not now"}},
    {"wait":{"role":"button","name":"Start recording"}},
    {"sleep":1000},
    {"invoke":"meeting_pending","as":"after-dismiss"},
    {"invoke":"meeting_set_config","args":{"config":{"enabled":false}}},
    {"invoke":"meeting_set_config","args":{"config":{"enabled":true}}},
    {"wait":{"text":"Tencent Meeting meeting detected"},"timeoutMs":60000},
    )" + hold_for_shot("widget-meeting") + R"(,
    {"click":{"role":"button","name":"Record"}},
    {"wait":{"text":"Recording"},"timeoutMs":30000},
    {"sleep":2000},
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"button","name":"Start recording"},"timeoutMs":60000},
    {"sleep":1000},
    {"invoke":"recordings_list","as":"listed"})",
                                         true));

  expect_screenshot(display, app, "widget-meeting");
  // The script makes this report before the screenshot above. It is read afterwards so that the
  // page is not kept waiting, and null means that no meeting is pending.
  EXPECT_EQ(reached(app, "after-dismiss", 120s)["value"], nullptr);
  expect_one_ready_recording(app);
}

// Drives the window with real pointer events from outside the page and compares its place on the
// display before and after. The page's only part is to say where the minimize button is, from
// which a free spot on the bar is worked out.
TEST(TitleBar, DraggingTheTitleBarMovesTheWindow) {
  Display display;
  SessionBus bus;
  AppProcess app(kWebApp, screen_options(display, bus, std::string(kNavigationShown) + R"(
    {"rect":"minimize","role":"button","name":"Minimize"})"));
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};

  auto minimize = reached(app, "minimize");
  ASSERT_TRUE(minimize.is_object()) << minimize.dump();
  // The driver reports this when its steps have run out, so nothing in the page is still at work
  // while the pointer drags.
  reached(app, "steps-done");
  auto before = window_origin(env);
  ASSERT_TRUE(before);
  // A point of the bar left of its buttons.
  const auto [x, y] = screen_point(*before, minimize, -120);
  // The ASSERT leaves only this lambda, so a failed tool is recorded and the drag still goes on.
  // The message reads argv[1], so each call needs at least the tool and one argument.
  const auto tool = [&](std::vector<std::string> argv) { ASSERT_TRUE(run_tool(argv, env)) << argv[1]; };
  tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
  tool({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(300ms);
  // Ten small moves with pauses, as a hand would make, and not one jump. They add up to 12 * 10 =
  // 120 pixels right and 8 * 10 = 80 down, the distances checked below; changing the steps means
  // changing those numbers too.
  for (int step = 1; step <= 10; ++step) {
    tool({"xdotool", "mousemove", std::to_string(x + 12 * step), std::to_string(y + 8 * step)});
    std::this_thread::sleep_for(50ms);
  }
  // Leaves the last move time to be handled before the button is released and the drag ends.
  std::this_thread::sleep_for(300ms);
  tool({"xdotool", "mouseup", "1"});

  // Declared outside the check so that the failure message can show the last place seen, or
  // "nowhere" if the window was not found.
  std::optional<std::pair<int, int>> after;
  // The window may take a moment to follow, so its place is read again until it fits or 10 seconds
  // pass. From 100,60 the target is 220,140, and 216 to 224 by 136 to 144 is accepted. `after` is
  // tested first, since it is empty when no window was found.
  EXPECT_TRUE(eventually(
      [&] {
        after = window_origin(env);
        return after && std::abs(after->first - (before->first + 120)) <= 4 &&
               std::abs(after->second - (before->second + 80)) <= 4;
      },
      10s))
      << "from " << before->first << "," << before->second << " to "
      << (after ? std::to_string(after->first) + "," + std::to_string(after->second) : "nowhere");
  expect_no_page_error(app);
}

}  // namespace
}  // namespace ostrel::e2e
