// Bad input through the real bridge: texts holding half an emoji, settings values at
// the size bound, unknown commands with unreadable arguments, and a damaged database.
#include "script_run.hpp"
#include "shell_store.hpp"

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

// A database whose pages were overwritten is kept aside, the client starts on a new
// one, and the page finds the notice in its settings.
TEST(Edges, ADamagedDatabaseIsMovedAsideAndThePageIsTold) {
  std::string bytes = store_file([](store::Store& store) {
    for (int i = 0; i < 400; ++i)
      if (!store.set_setting_text("ui.key-" + std::to_string(i), "\"" + std::string(200, 'v') + "\""))
        throw std::runtime_error("cannot fill the store");
  });
  ASSERT_GT(bytes.size(), 8u * 4096);
  bytes.replace(6 * 4096, 4096, std::string(4096, 'Z'));
  ScriptRun run;
  AppOptions options;
  options.files[kStorePath] = bytes;
  run.start(json::Value::array({
                script_step("notice", "settings_get", {{"key", "store.set-aside"}}),
                script_step("old", "settings_get", {{"key", "ui.key-1"}}),
                script_step("write", "settings_set", {{"key", "ui.after"}, {"value", true}}),
                script_step("shown", "settings_set", {{"key", "store.set-aside"}, {"value", nullptr}}),
            }),
            json::Value::array(), std::move(options));
  const auto notice = value_of(run, "notice");
  EXPECT_EQ(notice["file"], "ostrel.db") << notice;
  const std::filesystem::path moved = notice["movedTo"].get<std::string>();
  EXPECT_EQ(moved.parent_path(), run.app->data_dir());
  EXPECT_TRUE(moved.filename().string().starts_with("ostrel.db.damaged-")) << moved;
  EXPECT_EQ(fs::read_file(moved).value_or(""), bytes) << "the damaged file is kept as it was";
  EXPECT_EQ(value_of(run, "old"), nullptr);
  EXPECT_EQ(value_of(run, "write"), nullptr);
  const auto line = run.app->wait_for_log("[ostrel_store][ERROR] 数据库 ", 1s);
  ASSERT_TRUE(line) << run.app->log_text();
  EXPECT_NE(line->find("已移到 " + moved.string()), std::string::npos) << *line;
}

}  // namespace
}  // namespace ostrel::e2e
