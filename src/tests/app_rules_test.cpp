/*
 * Checks the client's small text and state rules with literal input and whole expected strings:
 * composing the user agent, picking a deep link from a command line, logging it, unlocking debug
 * mode. The deep-link test also goes through the command table, because one function stores the
 * link in app state and a command reads it back. User-agent version and logger are set through
 * free functions, so the order of calls inside those tests matters.
 */
#include "debug.hpp"
#include "deep_link.hpp"
#include "logging.hpp"
#include "user_agent.hpp"

#include <gtest/gtest.h>

#include <future>

#include <fstream>
#include <regex>
#include <sstream>

namespace ostrel::app {
namespace {

TEST(UserAgent, Composition) {
  user_agent::set_version("1.0.0");
  user_agent::set_version("9.9.9");  // the first recorded version stays
  // Blanks, tabs and the ideographic space U+3000 separate tokens and collapse to one space. Only
  // a token of the exact form Ostrel-Client/version is replaced: lower case, the bare name and
  // Ostrel-Clientx stay.
  struct Case {
    std::string_view base, expected;
  } cases[] = {
      {"", "Ostrel-Client/1.0.0"},
      {"Mozilla/5.0 AppleWebKit/605.1.15", "Mozilla/5.0 AppleWebKit/605.1.15 Ostrel-Client/1.0.0"},
      {"A/1 Ostrel-Client/0.3.0 B/2", "A/1 B/2 Ostrel-Client/1.0.0"},
      {"ostrel-client/2 Ostrel-Client Ostrel-Clientx/1",
       "ostrel-client/2 Ostrel-Client Ostrel-Clientx/1 Ostrel-Client/1.0.0"},
      {"  A/1\t\tB/2  C/3\u3000D/4 ", "A/1 B/2 C/3 D/4 Ostrel-Client/1.0.0"},
      {"A/1 Ostrel-Client/1.0.0", "A/1 Ostrel-Client/1.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_agent::append(c.base), c.expected) << c.base;
    // A second pass must replace the token the first one added, so a user agent that is fed back
    // does not grow.
    EXPECT_EQ(user_agent::append(user_agent::append(c.base)), c.expected) << c.base;
  }
}

TEST(UserAgent, BaseCheck) {
  EXPECT_TRUE(user_agent::valid_base(""));
  EXPECT_TRUE(user_agent::valid_base(std::string(4096, 'a')));
  // The limit is inclusive: 4096 characters pass, one more fails.
  EXPECT_FALSE(user_agent::valid_base(std::string(4097, 'a')));
  EXPECT_TRUE(user_agent::valid_base("A/1\tB/2"));
  EXPECT_FALSE(user_agent::valid_base("A/1\nB/2"));
  EXPECT_FALSE(user_agent::valid_base("A/1\rB/2"));
  // The explicit length 5 keeps the NUL and the B. Built from the literal alone, the string would
  // end at "A/1" and pass.
  EXPECT_FALSE(user_agent::valid_base(std::string("A/1\0B", 5)));
}

TEST(DeepLink, CommandLineRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(deep_link::from_command_line(V{"ostrel", "ostrel://callback?code=1"}, "ostrel"),
            "ostrel://callback?code=1");
  // The scheme matches in any case, but the link comes back as it was typed.
  EXPECT_EQ(deep_link::from_command_line(V{"ostrel", "OSTREL://x"}, "ostrel"), "OSTREL://x");
  EXPECT_FALSE(deep_link::from_command_line(V{"ostrel"}, "ostrel"));
  // A link behind another argument does not count.
  EXPECT_FALSE(deep_link::from_command_line(V{"ostrel", "--hidden", "ostrel://x"}, "ostrel"));
  EXPECT_FALSE(deep_link::from_command_line(V{"ostrel", "https://x"}, "ostrel"));
  EXPECT_FALSE(deep_link::from_command_line(V{"ostrel", "not a url"}, "ostrel"));
  EXPECT_FALSE(deep_link::from_command_line(V{"ostrel", "--hidden"}, "ostrel"));
}

TEST(DeepLink, LogTextLeavesOutQueryAndFragment) {
  // Query and fragment can carry login codes, so the logged text ends before them.
  EXPECT_EQ(deep_link::log_text("ostrel://callback?code=secret#frag"), "收到深链:ostrel://callback");
  EXPECT_EQ(deep_link::log_text("ostrel://auth/a/b?state=x"), "收到深链:ostrel://auth/a/b");
  EXPECT_EQ(deep_link::log_text("ostrel:opaque"), "收到深链:ostrel://opaque");
  EXPECT_FALSE(deep_link::log_text("no url"));
}

TEST(DeepLink, GetCurrentAnswersNullBeforeAnyLinkThenTheWholeUrl) {
  host::App app{host::AppConfig{}};
  app.states().manage(std::make_shared<deep_link::DeepLinkState>("ostrel"));
  CommandTable table;
  deep_link::register_commands(table);
  auto get_current = [&] {
    std::promise<std::string> delivered;
    host::Reply reply([&](std::string envelope) { delivered.set_value(std::move(envelope)); });
    EXPECT_TRUE(dispatch(table, app, host::Call{"plugin:deep-link|get_current", json::Value::object(), "main", reply}));
    return delivered.get_future().get();
  };
  EXPECT_EQ(get_current(), R"({"ok":true,"value":null})");
  // A foreign link must leave the state untouched, hence the second null below.
  EXPECT_FALSE(deep_link::handle_command_line(app, {"ostrel", "https://not-ours"}));
  EXPECT_EQ(get_current(), R"({"ok":true,"value":null})");
  EXPECT_TRUE(deep_link::handle_command_line(app, {"ostrel", "ostrel://callback?code=c1&state=s1"}));
  EXPECT_EQ(get_current(), R"({"ok":true,"value":["ostrel://callback?code=c1&state=s1"]})");
  deep_link::handle_command_line(app, {"ostrel", "ostrel://callback?code=c2&state=s2"});
  EXPECT_EQ(get_current(), R"({"ok":true,"value":["ostrel://callback?code=c2&state=s2"]})") << "the last one";
}

TEST(Debug, Gate) {
  debug::DebugState state;
  constexpr std::string_view code = "unlock:ostrel:1234";
  EXPECT_EQ(debug::may_open_devtools(state, "main").error().code, "debug_disabled");
  // The right code does not help in the wrong window.
  EXPECT_EQ(debug::enable(state, "widget", code, code).error().code, "debug_window");
  EXPECT_EQ(debug::enable(state, "main", std::string(code) + " ", code).error().code, "debug_invalid_code");
  // Two empty codes are equal, yet they unlock nothing.
  EXPECT_EQ(debug::enable(state, "main", "", "").error().code, "debug_invalid_code");
  EXPECT_FALSE(state.enabled);
  EXPECT_TRUE(debug::enable(state, "main", code, code));
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(debug::may_open_devtools(state, "main"));
  EXPECT_EQ(debug::may_open_devtools(state, "widget").error().message, "尚未启用调试模式");
}

TEST(Logging, DeepLinkRecordHasTheExactLineFormat) {
  auto dir = std::filesystem::temp_directory_path() / ("app-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  host::AppDirs dirs{dir, dir / "logs"};
  auto config = logging_config(dirs, "Ostrel");
  config.to_stdout = false;
  ASSERT_TRUE(log::init(config));
  // Of this array only the string yields a line; the number 5 is skipped.
  deep_link::log_received(json::Value::array({"ostrel://callback?code=secret", 5}));
  deep_link::log_received(json::Value("not an array"));
  log::warn(kPulseEventLoopTarget, "dropped");
  log::debug("ostrel_client_lib", "dropped");
  std::ifstream in(dir / "logs" / "Ostrel.log");
  std::stringstream text;
  text << in.rdbuf();
  // The pattern has to match the whole file, so one extra line from the other three calls would
  // fail here.
  EXPECT_TRUE(std::regex_match(
      text.str(),
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ostrel_client_lib\]\[INFO\] 收到深链:ostrel://callback\n)")))
      << text.str();
  // The logger gets a new configuration before its directory is deleted.
  log::init({});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::app
