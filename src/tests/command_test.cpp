#include "command.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace ostrel::app {
namespace {

json::Value object(std::string_view text) { return *json::parse_strict(text); }

TEST(Args, DecoderCases) {
  struct Case {
    std::string_view args;
    std::string_view expected;  // the folder read, "none", or the exact rejection text
  } cases[] = {
      {R"({"id":"r1","folderId":"f1"})", "f1"},
      {R"({"id":"r1"})", "none"},
      {R"({"id":"r1","folderId":null})", "none"},
      {R"({"id":"r1","folderId":"f1","extra":[1,2]})", "f1"},
      {R"({"id":"r1","folderId":7})",
       "invalid args `folderId` for command `recordings_set_folder`: invalid type: integer `7`, expected a string"},
      {R"({"folderId":"f1"})",
       "invalid args `id` for command `recordings_set_folder`: command recordings_set_folder missing required key id"},
      {R"({"id":null})",
       "invalid args `id` for command `recordings_set_folder`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto value = object(c.args);
    Args args("recordings_set_folder", value);
    std::string got;
    auto id = args.req<std::string>("id");
    if (!id) {
      got = id.error().text;
    } else if (auto folder = args.opt<std::string>("folderId"); !folder) {
      got = folder.error().text;
    } else {
      got = folder->value_or("none");
    }
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

TEST(Args, MissingTitleNamesKeyAndCommand) {
  auto value = object(R"({"id":"r1"})");
  auto title = Args("recordings_rename", value).req<std::string>("title");
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().text,
            "invalid args `title` for command `recordings_rename`: command recordings_rename missing required key title");
}

TEST(Args, NumbersAreRangeChecked) {
  auto value = object(R"({"limitBytes":-1,"seq":1.5})");
  Args args("x", value);
  EXPECT_FALSE(args.req<std::uint64_t>("limitBytes"));
  EXPECT_FALSE(args.req<std::int64_t>("seq"));
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.sync("echo", [](const Args& args, const CommandContext& call) -> Outcome {
      auto text = args.req<std::string>("text");
      if (!text) return std::unexpected(text.error());
      return json::Value(*text + "@" + call.window);
    });
    table_.sync("fail", [](const Args&, const CommandContext&) -> Outcome {
      return std::unexpected(CommandError{"store.not_found", "录音不存在"});
    });
    table_.async("slow", [](const Args& args, const CommandContext&) -> Outcome {
      auto n = args.req<int>("n");
      if (!n) return std::unexpected(n.error());
      return json::Value(*n);
    });
    table_.pool("explode", [](const Args&, const CommandContext&) -> Outcome { throw std::runtime_error("boom"); },
                "recording.join");
  }

  // Sends one call and waits for its envelope.
  std::string call(std::string command, std::string_view args, bool* known = nullptr) {
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    bool found = dispatch(table_, app_, host::Call{std::move(command), object(args), "main", reply});
    if (known) *known = found;
    if (!found) return "";
    return answer.get();
  }

  host::App app_{host::AppConfig{}};
  CommandTable table_;
};

TEST_F(Dispatch, NamesMatchExactly) {
  for (auto name : {"Echo", "echo ", " echo", "ech", "echo2"}) {
    bool known = true;
    call(name, "{}", &known);
    EXPECT_FALSE(known) << name;
  }
}

TEST_F(Dispatch, AnswersResultsErrorsAndArgumentTexts) {
  EXPECT_EQ(call("echo", R"({"text":"hi","ignored":1})"), R"({"ok":true,"value":"hi@main"})");
  EXPECT_EQ(call("fail", "{}"), R"({"ok":false,"error":{"code":"store.not_found","message":"录音不存在"}})");
  EXPECT_EQ(call("echo", "{}"),
            R"({"ok":false,"error":"invalid args `text` for command `echo`: command echo missing required key text"})");
  EXPECT_EQ(call("slow", R"({"n":"x"})"),
            R"({"ok":false,"error":"invalid args `n` for command `slow`: invalid type: string \"x\", expected i32"})");
}

TEST_F(Dispatch, ConcurrentAsyncCallsAllSettle) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 16; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] { return call("slow", "{\"n\":" + std::to_string(i) + "}"); }));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i].get(), "{\"ok\":true,\"value\":" + std::to_string(i) + "}");
}

TEST_F(Dispatch, FailedPoolTaskAnswersItsJoinCode) {
  auto envelope = json::parse_strict(call("explode", "{}"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["error"]["code"], "recording.join");
  EXPECT_NE((*envelope)["error"]["message"].get<std::string>().find("boom"), std::string::npos);
}

TEST_F(Dispatch, MissingStateIsAPlainTextNamingTypeAndCommand) {
  struct Unregistered {};
  table_.sync("needs_state", [](const Args&, const CommandContext& call) -> Outcome {
    auto state = call.state<Unregistered>();
    if (!state) return std::unexpected(state.error());
    return json::Value();
  });
  auto envelope = *json::parse_strict(call("needs_state", "{}"));
  ASSERT_TRUE(envelope["error"].is_string());
  auto text = envelope["error"].get<std::string>();
  EXPECT_NE(text.find("Unregistered"), std::string::npos);
  EXPECT_NE(text.find("`needs_state`"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app
