// Bad input through the real bridge: texts holding half an emoji, settings values at
// the size bound, unknown commands with unreadable arguments, and a damaged database.
#include "script_run.hpp"
#include "shell_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::e2e {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

json::Value lone_step(const std::string& name, const char* command, json::Value args) {
  auto step = script_step(name, command, std::move(args));
  step["lone"] = true;
  return step;
}

json::Value value_of(ScriptRun& run, const std::string& name) {
  auto report = run.report(name);
  EXPECT_EQ(report["ok"], true) << name << ": " << report;
  return report["value"];
}

// A lone high or low surrogate reads as U+FFFD wherever the page sends text.
TEST(Edges, HalfAnEmojiIsReadAsTheReplacementCharacter) {
  TempDir media;
  const auto wav = media.path / ("talk" + kReplacement + ".wav");
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", "1"}, {}, 30s));
  const auto sent_path = (media.path / "talk{high}.wav").string();
  ScriptRun run;
  run.start(json::Value::array({
      lone_step("import", "media_import_file", {{"path", sent_path}}),
      lone_step("rename-high", "recordings_rename", {{"id", "$import.id"}, {"title", "cut {high}"}}),
      script_step("after-high", "recordings_get", {{"id", "$import.id"}}),
      lone_step("rename-low", "recordings_rename", {{"id", "$import.id"}, {"title", "{low} cut"}}),
      script_step("after-low", "recordings_get", {{"id", "$import.id"}}),
      lone_step("set", "settings_set", {{"key", "ui.draft"}, {"value", {{"title", "a{high}"}, {"{low}", "b{low}"}}}}),
      script_step("get", "settings_get", {{"key", "ui.draft"}}),
  }));
  EXPECT_EQ(value_of(run, "import")["title"], "talk" + kReplacement);
  EXPECT_EQ(value_of(run, "rename-high"), nullptr);
  EXPECT_EQ(value_of(run, "after-high")["title"], "cut " + kReplacement);
  EXPECT_EQ(value_of(run, "after-low")["title"], kReplacement + " cut");
  // Stored with its members in byte order.
  EXPECT_EQ(value_of(run, "get"), (json::Value{{"title", "a" + kReplacement}, {kReplacement, "b" + kReplacement}}));
}

// A settings value's JSON text may be 1 MiB; one byte more is refused and stores nothing.
TEST(Edges, SettingsValuesAreBoundedAtOneMebibyte) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // A JSON string's text is its characters and two quotes.
  const auto filled = [](const std::string& name, const char* key, std::size_t text_size) {
    auto step = script_step(name, "settings_set", {{"key", key}, {"value", "$fill"}});
    step["fill"] = text_size - 2;
    return step;
  };
  ScriptRun run;
  run.start(json::Value::array({
      filled("largest", "ui.big", kMiB),
      script_step("small", "settings_set", {{"key", "ui.other"}, {"value", "kept"}}),
      filled("too-large", "ui.other", kMiB + 1),
      script_step("after", "settings_get", {{"key", "ui.other"}}),
  }));
  EXPECT_EQ(value_of(run, "largest"), nullptr);
  EXPECT_EQ(run.error("too-large"),
            (json::Value{{"code", "settings.too_large"}, {"message", "设置值过大:JSON 文本超过 1 MiB"}}));
  EXPECT_EQ(value_of(run, "after"), "kept");
  EXPECT_EQ(stored_setting(*run.app, "ui.big")->get<std::string>().size(), kMiB - 2);
}

// The command's name is looked up before its arguments are read.
TEST(Edges, AnUnknownCommandIsNotFoundWhateverItsArguments) {
  const auto nested = [](const std::string& name, const char* command) {
    auto step = script_step(name, command, {{"key", "ui.x"}, {"value", "$nest"}});
    step["nest"] = 200;
    return step;
  };
  ScriptRun run;
  run.start(json::Value::array({
      nested("unknown", "no_such_command"),
      nested("unknown-plugin", "plugin:window|no_such_command"),
      nested("known", "settings_set"),
      script_step("unknown-plain", "no_such_command", {{"value", 1}}),
  }));
  EXPECT_EQ(run.error("unknown"), "Command no_such_command not found");
  EXPECT_EQ(run.error("unknown-plugin"), "Command plugin:window|no_such_command not allowed in window main");
  EXPECT_TRUE(run.error("known").get<std::string>().starts_with(
      "invalid args `value` for command `settings_set`: nesting deeper than 128 levels"))
      << run.error("known");
  EXPECT_EQ(run.error("unknown-plain"), "Command no_such_command not found");
}

// The next start, whose page reads the set-aside notice and the library.
void start_again_for_notice_and_library(ScriptRun& run) {
  json::Value again{{"mode", "script"},
                    {"listen", json::Value::array()},
                    {"steps", json::Value::array({script_step("notice", "settings_get", {{"key", "store.set-aside"}}),
                                                  script_step("library", "recordings_list")})}};
  run.app->start_again(again.dump());
  ASSERT_TRUE(run.app->wait_for_report("library")) << run.app->log_text();
}

// A database with a damaged page among its recordings: the start checks only what
// costs the same for any file, the full check after it sets the file aside, keeps it
// as it was, carries the readable rows into the new one and takes back the recording
// folders no row names; the next start's page finds the notice and the library.
TEST(Edges, ADamagedDatabaseIsSetAsideWithWhatCanBeReadAndThePageIsTold) {
  constexpr int kRecordings = 60;
  const std::string data = "data/app.ostrel.client/";
  TempDir media;
  const auto wav = media.path / "one.wav";
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", "1"}, {}, 30s));
  const std::string wav_bytes = fs::read_file(wav).value_or("");
  const auto id_of = [](int i) { return fmt::format("rec-{:04}", i); };
  std::string bytes = store_file([&](store::Store& store) {
    for (int i = 0; i < kRecordings; ++i) {
      const std::string id = id_of(i);
      if (!store.insert_recording_for(
              {id, fmt::format("meeting {} {}", i, std::string(300, 'm')), "mic", 1000 + i, "/r/" + id},
              std::nullopt) ||
          !store.finish_recording(id, {2000 + i, 1000, "/r/" + id + "/mic.wav", 32044, {}}))
        throw std::runtime_error("cannot fill the store");
    }
  });
  // The middle leaf of the recordings, as SQLite's page statistics give it.
  std::int64_t page = 0;
  {
    TempDir probe;
    std::ofstream(probe.path / "probe.db", std::ios::binary) << bytes;
    auto conn = sqlite::Connection::open(probe.path / "probe.db", 1000);
    auto stmt =
        conn->prepare("SELECT pageno FROM dbstat WHERE name = 'recording' AND pagetype = 'leaf' ORDER BY pageno");
    std::vector<std::int64_t> leaves;
    while (*stmt->step()) leaves.push_back(stmt->int64(0));
    ASSERT_GE(leaves.size(), 3u);
    page = leaves[leaves.size() / 2];
  }
  bytes.replace((page - 1) * 4096, 4096, std::string(4096, 'Z'));
  ScriptRun run;
  AppOptions options;
  options.files[kStorePath] = bytes;
  for (int i = 0; i < kRecordings; ++i) options.files[data + "recordings/" + id_of(i) + "/mic.wav"] = wav_bytes;
  options.files[data + "recordings/orphan-0001/mic.wav"] = wav_bytes;
  run.start(json::Value::array({script_step("first", "settings_get", {{"key", "store.set-aside"}})}),
            json::Value::array(), std::move(options));
  const auto line = run.app->wait_for_log("[ostrel_store][ERROR] 数据库 ");
  ASSERT_TRUE(line) << run.app->log_text();
  ASSERT_TRUE(run.app->wait_for_log("从磁盘收回了")) << run.app->log_text();

  ASSERT_NO_FATAL_FAILURE(start_again_for_notice_and_library(run));
  const auto notice = value_of(run, "notice");
  EXPECT_EQ(notice["file"], "ostrel.db") << notice;
  const std::filesystem::path moved = notice["movedTo"].get<std::string>();
  EXPECT_EQ(moved.parent_path(), run.app->data_dir());
  EXPECT_EQ(fs::read_file(moved).value_or(""), bytes) << "the damaged file is kept as it was";
  EXPECT_NE(line->find("已移到 " + moved.string()), std::string::npos) << *line;
  const auto saved = notice["saved"]["recording"].get<int>();
  EXPECT_GT(saved, 0);
  EXPECT_LT(saved, kRecordings);
  EXPECT_EQ(notice["incomplete"], json::Value::array({"recording"}));
  EXPECT_EQ(notice["adopted"], kRecordings - saved + 1) << "each folder without a row, the orphan too";
  const auto library = value_of(run, "library");
  ASSERT_EQ(library.size(), static_cast<std::size_t>(kRecordings + 1));
  std::size_t titled = 0;
  for (const auto& r : library) {
    if (r["title"].get<std::string>().starts_with("meeting ")) ++titled;
    EXPECT_EQ(r["status"], "ready") << r;
    EXPECT_EQ(r["durationMs"], 1000) << r;
  }
  EXPECT_EQ(titled, static_cast<std::size_t>(saved)) << "saved rows keep their titles";
}

// An empty ostrel.db beside recordings is what is left of a database, not a new one:
// it is set aside and told, and the recordings are back in the library.
TEST(Edges, AnEmptyDatabaseBesideRecordingsIsSetAsideAndTheRecordingsTakenBack) {
  TempDir media;
  const auto wav = media.path / "one.wav";
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", "2"}, {}, 30s));
  ScriptRun run;
  AppOptions options;
  options.files[kStorePath] = "";
  options.files["data/app.ostrel.client/recordings/rec-0001/mic.wav"] = fs::read_file(wav).value_or("");
  run.start(json::Value::array({script_step("first", "settings_get", {{"key", "store.set-aside"}})}),
            json::Value::array(), std::move(options));
  ASSERT_TRUE(run.app->wait_for_log("从磁盘收回了 1 个")) << run.app->log_text();
  ASSERT_NO_FATAL_FAILURE(start_again_for_notice_and_library(run));
  const auto notice = value_of(run, "notice");
  EXPECT_EQ(notice["file"], "ostrel.db") << notice;
  EXPECT_EQ(notice["adopted"], 1) << notice;
  EXPECT_EQ(fs::read_file(notice["movedTo"].get<std::string>()).value_or("x"), "");
  const auto library = value_of(run, "library");
  ASSERT_EQ(library.size(), 1u) << library;
  EXPECT_EQ(library[0]["id"], "rec-0001");
  EXPECT_EQ(library[0]["durationMs"], 2000);
}

}  // namespace
}  // namespace ostrel::e2e
