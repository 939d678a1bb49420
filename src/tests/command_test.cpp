/*
 * Checks the way from a call to its JSON envelope: the command is found by name, its arguments are
 * decoded, it runs as a sync, async or pool command, and its result or error is serialised. The
 * Dispatch fixture registers sample commands and gives a call a Reply that fulfils a promise, so a
 * test can wait for an answer from another thread. Binder adds commands made with bind, which
 * reads the parameters and converts the results. Crowded adds long tasks held by a gate, which
 * must be released before the fixture is destroyed.
 */
#include "command.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace ostrel::app {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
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
    // Folds three outcomes into one string, so a single comparison covers value, absence and
    // rejection. The id is read first, and the folder is only tried once the id is good.
    if (!id) {
      got = id.error().text;
    } else if (auto folder = args.opt<std::string>("folderId"); !folder) {
      got = folder.error().text;
    } else {
      // A missing key and an explicit null both arrive as an empty optional and become "none"; a
      // value of the wrong type, such as 7, is an error instead.
      got = folder->value_or("none");
    }
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

TEST(Args, MissingTitleNamesKeyAndCommand) {
  auto value = object(R"({"id":"r1"})");
  auto title = Args("recordings_rename", value).req<std::string>("title");
  ASSERT_FALSE(title);
  EXPECT_EQ(
      title.error().text,
      "invalid args `title` for command `recordings_rename`: command recordings_rename missing required key title");
}

TEST(Args, NumbersAreRangeChecked) {
  auto value = object(R"({"limitBytes":-1,"seq":1.5})");
  Args args("x", value);
  // Minus one has no unsigned form and 1.5 is no integer; both are refused rather than wrapped or
  // cut to fit.
  EXPECT_FALSE(args.req<std::uint64_t>("limitBytes"));
  EXPECT_FALSE(args.req<std::int64_t>("seq"));
}

// Holds an app and a table with one command for each situation: echo for a result, fail for a
// coded error, slow for the async kind and explode for a pool task that throws.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.sync("echo", [](const Args& args, const CommandContext& call) -> Outcome {
      auto text = args.req<std::string>("text");
      // An argument error is passed on as it is and reaches the envelope as plain text, while the
      // CommandError of "fail" becomes an object with code and message.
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
    // The last argument is the code the envelope carries when the task ends with an exception.
    table_.pool(
        "explode", [](const Args&, const CommandContext&) -> Outcome { throw std::runtime_error("boom"); },
        "recording.join");
  }

  // Sends one call and waits for its envelope.
  std::string call(std::string command, std::string_view args, bool* known = nullptr) {
    // The empty reply is only a filler: send puts the real one in before dispatching.
    return send(host::Call{std::move(command), object(args), "main", host::Reply(nullptr)}, known);
  }
  // The same for a call message as a page posts it.
  std::string post(std::string_view message, bool* known) {
    auto parsed = host::parse_call_message(message);
    // A message that cannot be parsed at all returns the parser's own text; nothing is dispatched
    // and known keeps its old value.
    if (!parsed) return parsed.error();
    // Arguments that could not be read travel along as args_refusal, so that dispatch can look up
    // the name first and report them afterwards.
    return send(host::Call{parsed->command, parsed->args, "main", host::Reply(nullptr), {}, parsed->args_refusal},
                known);
  }
  std::string send(host::Call call, bool* known) {
    // Shared with the reply's callback, so the promise lives as long as either side needs it,
    // whichever thread delivers the envelope.
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    call.reply = host::Reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    bool found = dispatch(table_, app_, std::move(call));
    if (known) *known = found;
    // For an unknown name the future is not waited on, as get would block with nobody to fulfil
    // the promise. The empty string stands for no envelope.
    if (!found) return "";
    return answer.get();
  }

  host::App app_{host::AppConfig{}};
  CommandTable table_;
};

TEST_F(Dispatch, NamesMatchExactly) {
  for (auto name : {"Echo", "echo ", " echo", "ech", "echo2"}) {
    // Starts as true, so the check below cannot pass just because nothing was written to it.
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

TEST_F(Dispatch, TheNameIsLookedUpBeforeAnUnreadableArgument) {
  // Builds a message whose args hold the key text twice. With "echo" as the command, the second
  // key's closing quote is character 39 of the whole message, which is the column the refusal
  // below names.
  auto twice = [](std::string command) { return R"({"cmd":")" + command + R"(","args":{"text":"a","text":"b"}})"; };
  bool known = true;
  // The name decides first: an unknown command gives no envelope even though its arguments are
  // unreadable too.
  EXPECT_EQ(post(twice("no_such"), &known), "");
  EXPECT_FALSE(known);
  EXPECT_EQ(
      post(twice("echo"), &known),
      R"({"ok":false,"error":"invalid args `text` for command `echo`: duplicate field `text` at line 1 column 39"})");
  EXPECT_TRUE(known);
}

TEST_F(Dispatch, ConcurrentAsyncCallsAllSettle) {
  std::vector<std::future<std::string>> answers;
  // The calls come from 16 threads at once, and each one sends its own number. An envelope
  // delivered to the wrong caller would therefore show in the comparison below.
  for (int i = 0; i < 16; ++i)
    answers.push_back(
        std::async(std::launch::async, [this, i] { return call("slow", "{\"n\":" + std::to_string(i) + "}"); }));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i].get(), "{\"ok\":true,\"value\":" + std::to_string(i) + "}");
}

TEST_F(Dispatch, FailedPoolTaskAnswersItsJoinCode) {
  // Parsed instead of compared as text, since the message only has to contain what the exception
  // said.
  auto envelope = json::parse_strict(call("explode", "{}"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["error"]["code"], "recording.join");
  EXPECT_NE((*envelope)["error"]["message"].get<std::string>().find("boom"), std::string::npos);
}

TEST_F(Dispatch, MissingStateIsAPlainTextNamingTypeAndCommand) {
  // A local type that is not managed by the app, so looking it up must fail.
  struct Unregistered {};
  table_.sync("needs_state", [](const Args&, const CommandContext& call) -> Outcome {
    auto state = call.state<Unregistered>();
    if (!state) return std::unexpected(state.error());
    return json::Value();
  });
  auto envelope = *json::parse_strict(call("needs_state", "{}"));
  // A missing state is answered as a bare string, not as an object with a code.
  ASSERT_TRUE(envelope["error"].is_string());
  auto text = envelope["error"].get<std::string>();
  EXPECT_NE(text.find("Unregistered"), std::string::npos);
  EXPECT_NE(text.find("`needs_state`"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

// Converts itself through a member function; bind has to find it inside an optional and a vector
// as well.
struct Note {
  std::string title;
  json::Value to_json() const { return json::Value{{"title", title}}; }
};
struct Level {
  int value;
};
// A free function in the namespace of Level, where argument-dependent lookup finds it. This is the
// second way for a type to become JSON.
json::Value to_json(const Level& level) { return json::Value{{"level", level.value}}; }

// A library error that converts itself, and a rejection of another JSON shape.
struct LibraryError {
  CommandError to_command_error() const { return {"store.db", "disk I/O error"}; }
};
struct ErrorPayload {
  json::Value to_json() const { return json::Value{{"error", "invalid_grant"}, {"description", "expired"}}; }
};

// State that counts how often a reader or body has touched it, which tells a test whether a step
// ran.
struct Counter {
  int taken = 0;
};

// Registers commands through bind. The readers listed after the body supply its parameters by
// position, and the body's return type decides the form of the answer.
class Binder : public Dispatch {
 protected:
  void SetUp() override {
    // The base registrations come first, as the tests here share its table, app and call helper.
    Dispatch::SetUp();
    // The app and the fixture share one counter, so tests can read it directly after a call.
    app_.states().manage(counter_);
    table_.sync("b_args", bind([](const std::string& a,
                                  const std::optional<std::int64_t>& b) { return a + (b ? std::to_string(*b) : "-"); },
                               req<std::string>("a"), opt<std::int64_t>("b")));
    table_.sync("b_void", bind([] {}));
    // An empty optional is answered as null, just like a body that returns nothing.
    table_.sync("b_none", bind([] { return std::optional<Note>(); }));
    table_.sync("b_records", bind([] { return std::vector<Note>{{"a"}, {"b"}}; }));
    table_.sync("b_free_json", bind([] { return std::optional(Level{3}); }));
    table_.sync("b_scalars", bind([] { return std::vector<std::uint32_t>{1, 2}; }));
    table_.sync("b_flag", bind([]() -> CommandResult<bool> { return true; }));
    table_.sync("b_command_error", bind([]() -> CommandResult<void> {
                  return std::unexpected(CommandError{"debug_window", "仅主窗口支持调试入口"});
                }));
    table_.sync("b_library_error",
                bind([]() -> std::expected<Note, LibraryError> { return std::unexpected(LibraryError{}); }));
    table_.sync("b_payload",
                bind([]() -> std::expected<void, ErrorPayload> { return std::unexpected(ErrorPayload{}); }));
    table_.sync("b_text", bind([]() -> std::expected<int, std::string> { return std::unexpected("not allowed"); }));
    table_.sync("b_state", bind([](Counter& c) { return ++c.taken; }, state<Counter>));
    // The type is declared further down in the class; member function bodies can already use it.
    table_.sync("b_no_state", bind([](const Unregistered&) {}, state<Unregistered>));
    // Comparing addresses shows that the body receives the dispatching app itself, not a copy.
    table_.sync("b_call", bind(
                              [this](host::App& app, const std::string& label, const json::Value& args) {
                                return json::Value{{"sameApp", &app == &app_}, {"window", label}, {"args", args}};
                              },
                              app_handle, window_label, args_value));
    // A reader built from other readers: x and y are read, the function combines them, and the
    // body sees one int. 2 and 3 give 5; 5 and 5 give 10, which exceeds 9, so the function's error
    // becomes the answer. A missing y is refused under its own name.
    table_.sync("b_derived", bind([](int sum) { return sum; },
                                  from(
                                      [](int x, int y) -> CommandResult<int> {
                                        if (x + y > 9) return std::unexpected(CommandError{"sum.large", "too large"});
                                        return x + y;
                                      },
                                      req<int>("x"), req<int>("y"))));
    // Takes a ticket at receipt, then reads "late" on the blocking pool.
    table_.pool("b_receipt", bind(
                                 [this](int n, int ticket, const std::string& late) {
                                   // Noted inside the body, so the id also tells whether the body
                                   // ran at all.
                                   body_thread_ = std::this_thread::get_id();
                                   return std::to_string(n) + "/" + std::to_string(ticket) + "/" + late;
                                 },
                                 req<int>("n"),
                                 at_receipt(from(
                                     [this](Counter& c) {
                                       receipt_thread_ = std::this_thread::get_id();
                                       return ++c.taken;
                                     },
                                     state<Counter>)),
                                 req<std::string>("late")));
  }

  struct Unregistered {};
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  // A default id belongs to no thread, so an untouched field means that the step did not run.
  std::thread::id receipt_thread_;
  std::thread::id body_thread_;
};

TEST_F(Binder, ReadsInOrderAndAnswersInOneForm) {
  // All rows share one app and one counter, so b_state can answer 1 only on its first call. The
  // row with a wrong a and a wrong b reports a alone: readers run in order and the first failure
  // ends the reading.
  struct Case {
    const char* command;
    const char* args;
    std::string envelope;
  } cases[] = {
      {"b_args", R"({"a":"x","b":2})", R"({"ok":true,"value":"x2"})"},
      {"b_args", R"({"a":"x","b":null,"c":1})", R"({"ok":true,"value":"x-"})"},
      {"b_args", "{}",
       R"({"ok":false,"error":"invalid args `a` for command `b_args`: command b_args missing required key a"})"},
      {"b_args", R"({"a":1,"b":"y"})",
       R"({"ok":false,"error":"invalid args `a` for command `b_args`: invalid type: integer `1`, expected a string"})"},
      {"b_args", R"({"a":"x","b":"y"})",
       R"({"ok":false,"error":"invalid args `b` for command `b_args`: invalid type: string \"y\", expected i64"})"},
      {"b_void", "{}", R"({"ok":true,"value":null})"},
      {"b_none", "{}", R"({"ok":true,"value":null})"},
      {"b_records", "{}", R"({"ok":true,"value":[{"title":"a"},{"title":"b"}]})"},
      {"b_free_json", "{}", R"({"ok":true,"value":{"level":3}})"},
      {"b_scalars", "{}", R"({"ok":true,"value":[1,2]})"},
      {"b_flag", "{}", R"({"ok":true,"value":true})"},
      {"b_command_error", "{}", R"({"ok":false,"error":{"code":"debug_window","message":"仅主窗口支持调试入口"}})"},
      {"b_library_error", "{}", R"({"ok":false,"error":{"code":"store.db","message":"disk I/O error"}})"},
      {"b_payload", "{}", R"({"ok":false,"error":{"error":"invalid_grant","description":"expired"}})"},
      {"b_text", "{}", R"({"ok":false,"error":"not allowed"})"},
      {"b_state", "{}", R"({"ok":true,"value":1})"},
      {"b_call", R"({"free":[1,{"x":null}]})",
       R"({"ok":true,"value":{"sameApp":true,"window":"main","args":{"free":[1,{"x":null}]}}})"},
      {"b_derived", R"({"x":2,"y":3})", R"({"ok":true,"value":5})"},
      {"b_derived", R"({"x":5,"y":5})", R"({"ok":false,"error":{"code":"sum.large","message":"too large"}})"},
      {"b_derived", R"({"x":5})",
       R"({"ok":false,"error":"invalid args `y` for command `b_derived`: command b_derived missing required key y"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.envelope) << c.command << " " << c.args;

  // Checked apart from the table, because only the type and command names in the text are fixed,
  // not its full wording.
  auto missing = *json::parse_strict(call("b_no_state", "{}"));
  ASSERT_TRUE(missing["error"].is_string());
  EXPECT_NE(missing["error"].get<std::string>().find("Unregistered"), std::string::npos);
  EXPECT_NE(missing["error"].get<std::string>().find("`b_no_state`"), std::string::npos);
}

TEST_F(Binder, ReceiptReadersRunOnTheDispatchingThreadBeforeTheTask) {
  const auto caller = std::this_thread::get_id();
  // The parts are n, the ticket and late. The ticket is 1 because the counter starts at 0 and is
  // raised before it is read.
  EXPECT_EQ(call("b_receipt", R"({"n":7,"late":"x"})"), R"({"ok":true,"value":"7/1/x"})");
  EXPECT_EQ(receipt_thread_, caller);
  EXPECT_NE(body_thread_, caller);

  // A reader before the receipt one fails: nothing is taken.
  EXPECT_EQ(
      call("b_receipt", R"({"late":"x"})"),
      R"({"ok":false,"error":"invalid args `n` for command `b_receipt`: command b_receipt missing required key n"})");
  // Still the ticket of the first call.
  EXPECT_EQ(counter_->taken, 1);
  // One after it fails in the task, once the ticket was taken; the body does not run.
  body_thread_ = {};
  EXPECT_EQ(
      call("b_receipt", R"({"n":7})"),
      R"({"ok":false,"error":"invalid args `late` for command `b_receipt`: command b_receipt missing required key late"})");
  EXPECT_EQ(counter_->taken, 2);
  // The id was cleared before this call, so a default value proves that the body was not entered.
  EXPECT_EQ(body_thread_, std::thread::id());
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

// Long commands of one kind must not hold up commands of another: a pool command needs
// no async worker and an async command waits for no pool task.
class Crowded : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    // Each task holds its own copy of the shared future and waits for the gate. The 30 seconds are
    // an upper limit, so the tasks end even if the gate stays shut.
    auto wait = [gate = gate_] {
      gate.wait_for(std::chrono::seconds(30));
      return true;
    };
    table_.pool("long_pool", bind(wait));
    table_.async("long_async", bind(wait));
  }
  // The long tasks hold the table and the app: they end before the fixture does.
  void TearDown() override {
    // Opening the gate has to come first; otherwise the waits below would last until the tasks
    // time out.
    release_.set_value();
    for (auto& answer : pending_) answer.wait_for(std::chrono::seconds(30));
  }

  // Hides the base class's send and hands back the future without waiting, so a test can keep many
  // calls open at once.
  std::future<std::string> send(std::string command) {
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    EXPECT_TRUE(dispatch(table_, app_, host::Call{std::move(command), object("{}"), "main", reply}));
    return answer;
  }

  static bool answers(std::future<std::string>& answer) {
    // Shorter than the 30 seconds of the gate: a command stuck behind the long tasks is reported
    // before they give up and let it through.
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  // Must stay above gate_, whose initialiser takes its future from this promise.
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::vector<std::future<std::string>> pending_;
};

TEST_F(Crowded, ShortCommandsAnswerWhileEveryWorkerOfTheOtherKindIsBusy) {
  // More than the async workers there are.
  constexpr int kLong = 70;
  for (int i = 0; i < kLong; ++i) pending_.push_back(send("long_pool"));
  // Sent without the argument n, so the answer is a refusal. That is enough, as only its arrival
  // counts.
  auto async_answer = send("slow");
  EXPECT_TRUE(answers(async_answer)) << "an async command waited for pool tasks";

  // From here on both kinds are loaded, with 70 held tasks each.
  for (int i = 0; i < kLong; ++i) pending_.push_back(send("long_async"));
  // This command throws, and its error envelope counts as an answer too.
  auto pool_answer = send("explode");
  EXPECT_TRUE(answers(pool_answer)) << "a pool command waited for an async worker";
  // A wait of zero only looks. All 140 long calls must still be open, which proves that the short
  // ones were answered beside them and not after them.
  for (auto& answer : pending_) EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace ostrel::app
