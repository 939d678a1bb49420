// The answers of the commands with large results are written straight from their rows;
// they must stay byte for byte what the tree-built answers were. answers.golden holds
// those answers for the rows of answer_rows.hpp, one line per command: its name, a
// blank and the JSON text.
#include "answer_rows.hpp"
#include "command.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace ostrel::app {
namespace {

std::map<std::string, std::string> golden() {
  std::map<std::string, std::string> answers;
  std::istringstream lines(fs::read_file(OSTREL_ANSWERS_GOLDEN).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    auto blank = line.find(' ');
    answers[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return answers;
}

// What the command layer answers for a command's result, as the envelope the page gets.
template <class T>
std::string envelope_of(T rows) {
  std::string delivered;
  host::Reply reply([&](std::string envelope) { delivered = std::move(envelope); });
  auto outcome = to_outcome(CommandResult<T>(std::move(rows)));
  EXPECT_TRUE(outcome);
  if (outcome) reply.resolve_text(std::move(outcome->text));
  return delivered;
}

std::string tree_envelope(const std::string& value_text) {
  return host::reply_envelope(true, json::Value::parse(value_text));
}

TEST(AnswerText, LargeAnswersAreByteIdenticalToTheTreeBuiltOnes) {
  const auto answers = golden();
  ASSERT_EQ(answers.size(), 5u) << "answers.golden is unreadable";
  const std::pair<std::string, std::string> written[] = {
      {"recordings", envelope_of(answer_rows::recordings())},  // recordings_list, recordings_list_recovering
      {"uploads", envelope_of(answer_rows::uploads())},        // upload_list
      {"replica", envelope_of(answer_rows::replica())},        // cache_list, cache_list_deleted
      {"outbox", envelope_of(answer_rows::outbox())},          // outbox_list, outbox_list_failed
      {"hits", envelope_of(answer_rows::hits())},              // search_query
  };
  for (const auto& [name, envelope] : written) {
    const std::string& expected = answers.at(name);
    EXPECT_EQ(envelope, R"({"ok":true,"value":)" + expected + "}") << name;
    EXPECT_EQ(envelope, tree_envelope(expected)) << name;
  }
}

TEST(AnswerText, EmptyListsSingleRowsAndNothing) {
  EXPECT_EQ(envelope_of(std::vector<store::Recording>{}), R"({"ok":true,"value":[]})");
  EXPECT_EQ(envelope_of(std::vector<store::UploadTask>{}), R"({"ok":true,"value":[]})");
  EXPECT_EQ(envelope_of(std::vector<search::Hit>{}), R"({"ok":true,"value":[]})");
  // recordings_get: one recording, or null.
  auto one = answer_rows::recordings().at(1);
  EXPECT_EQ(envelope_of(std::optional(one)), host::reply_envelope(true, one.to_json()));
  EXPECT_EQ(envelope_of(std::optional<store::Recording>{}), R"({"ok":true,"value":null})");
}

}  // namespace
}  // namespace ostrel::app
