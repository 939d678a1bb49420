// Listings captured from PulseAudio 16.1 (tests/fixtures): the real streams of renamed
// pacat copies, in both of pactl's forms, and single-stream edits of them.
#include "ostrel/base/json.hpp"
#include "ostrel/meeting/streams.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace ostrel;
using meeting::StreamClients;

// The path is relative, so the tests must run from the folder that holds tests/fixtures. A missing
// and an empty file are reported alike, and the test goes on with an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in("tests/fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (s.str().empty()) ADD_FAILURE() << "missing fixture " << name;
  return s.str();
}

// The parsers leave out streams of the pid passed as the program's own; 1 matches none of the pids
// expected here, so nothing is dropped on that account.
constexpr std::uint32_t kNoOwnPid = 1;

// The captured capture streams: "wemeet"; a stream named so as to forge a "zoom" block
// in the text form; "firefox" as a level meter; "pipewire-pulse" as application name
// with binary "recorder" and an overflowing pid; a path binary with pid "+12"; a
// binary "PulseAudio".
TEST(PactlListing, JsonFormKeepsTheRealStreams) {
  auto clients = meeting::parse_pactl_json_streams(fixture("pulse16-source-outputs.json"), kNoOwnPid);
  ASSERT_TRUE(clients);
  EXPECT_EQ(clients->names, (std::vector<std::string>{"wemeet", "recorder", "recorder", "/opt/zoom/zoom"}));
  // Names and pids are separate lists, not pairs: the overflowing pid is left out while its
  // stream's name stays, giving four names but three pids. "+12" is read as 12.
  EXPECT_EQ(clients->pids, (std::vector<std::uint32_t>{24840, 25434, 12}));

  auto playback = meeting::parse_pactl_json_streams(fixture("pulse16-sink-inputs.json"), kNoOwnPid);
  ASSERT_TRUE(playback);
  EXPECT_EQ(*playback, (StreamClients{{"zoom"}, {24844}}));
}

TEST(PactlListing, TextFormIsForgedByALineBreakInAStreamName) {
  auto clients = meeting::parse_pactl_streams(fixture("pulse16-source-outputs.txt"), "Source Output #", kNoOwnPid);
  // The forged header splits the recorder's block: its first half claims to be "zoom".
  EXPECT_EQ(clients.names, (std::vector<std::string>{"wemeet", "zoom", "recorder", "recorder", "/opt/zoom/zoom"}));
  // The forged block adds a name but no pid, so this list equals the one from the JSON form.
  EXPECT_EQ(clients.pids, (std::vector<std::uint32_t>{24840, 25434, 12}));

  auto playback = meeting::parse_pactl_streams(fixture("pulse16-sink-inputs.txt"), "Sink Input #", kNoOwnPid);
  EXPECT_EQ(playback, (StreamClients{{"zoom"}, {24844}}));
  // The other kind's header finds no block.
  EXPECT_EQ(meeting::parse_pactl_streams(fixture("pulse16-sink-inputs.txt"), "Source Output #", kNoOwnPid),
            StreamClients{});
}

// One edit of the first captured stream ("wemeet", pid 24840), made to both forms.
struct Edit {
  const char* what;
  std::function<void(std::string&)> text;
  std::function<void(json::Value&)> json;
  // Passed to both parsers as the program's own pid; a stream with this pid must vanish from the
  // result.
  std::uint32_t own_pid;
  // One value for both forms, so a filter that works in only one of them fails the test.
  StreamClients expected;
};

// Changes the first occurrence only. The assertion keeps an edit from silently doing nothing when
// a fixture changes, but it leaves just this helper: the calling test is marked failed and runs
// on.
void replace(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// Relies on the second stream of the fixture being number 5. Were that header absent, find would
// give npos and the whole listing would be returned as if it were one block.
std::string first_text_block() {
  auto all = fixture("pulse16-source-outputs.txt");
  return all.substr(0, all.find("Source Output #5"));
}

TEST(PactlListing, BothFormsApplyTheSameFilters) {
  // The spelled-out return type matters: a plain auto return would drop the reference, and the
  // edits would change a copy.
  auto props = [](json::Value& v) -> json::Value& { return v[0]["properties"]; };
  // Own pids are chosen to expose wrong parsing. "+24840" with own pid 24840 must be dropped,
  // which proves that the plus is accepted. "4294967296" is 2^32 and would wrap to 0; with own pid
  // 0 a wrapped value would drop the stream, yet the name is expected to stay, without a pid. The
  // "paused" edit also varies case, leading blanks and a trailing carriage return, which the text
  // parser has to tolerate.
  const Edit edits[] = {
      {"as captured", [](std::string&) {}, [](json::Value&) {}, kNoOwnPid, {{"wemeet"}, {24840}}},
      {"the program's own stream", [](std::string&) {}, [](json::Value&) {}, 24840, {}},
      {"paused",
       [](std::string& s) { replace(s, "\tCorked: no", "  cORKED: YES \r"); },
       [](json::Value& v) { v[0]["corked"] = true; },
       kNoOwnPid,
       {}},
      {"pid with a plus",
       [](std::string& s) { replace(s, "\"24840\"", "\"+24840\""); },
       [&](json::Value& v) { props(v)["application.process.id"] = "+24840"; },
       24840,
       {}},
      {"pid past 32 bits",
       [](std::string& s) { replace(s, "\"24840\"", "\"4294967296\""); },
       [&](json::Value& v) { props(v)["application.process.id"] = "4294967296"; },
       0,
       {{"wemeet"}, {}}},
      {"pid not a number",
       [](std::string& s) { replace(s, "\"24840\"", "\"-5\""); },
       [&](json::Value& v) { props(v)["application.process.id"] = "-5"; },
       kNoOwnPid,
       {{"wemeet"}, {}}},
      {"no binary: the application name",
       [](std::string& s) {
         // Overwriting the key with an unrelated one removes the property but keeps the block's
         // lines intact; the name must then come from application.name, with its capitals and
         // blank kept.
         replace(s, "application.process.binary = \"wemeet\"", "x = 1");
         replace(s, "application.name = \"wemeet\"", "application.name = \"Zoom Meeting\"");
       },
       [&](json::Value& v) {
         props(v).erase("application.process.binary");
         props(v)["application.name"] = "Zoom Meeting";
       },
       kNoOwnPid,
       {{"Zoom Meeting"}, {24840}}},
      {"neither name: nothing, pid or not",
       [](std::string& s) {
         // The pid 24840 is still in the block, but a stream without a name must not contribute
         // it.
         replace(s, "application.process.binary = \"wemeet\"", "x = 1");
         replace(s, "application.name = \"wemeet\"", "y = 2");
       },
       [&](json::Value& v) {
         props(v).erase("application.process.binary");
         props(v).erase("application.name");
       },
       kNoOwnPid,
       {}},
      {"empty binary is a name",
       [](std::string& s) { replace(s, "binary = \"wemeet\"", "binary = \"\""); },
       [&](json::Value& v) { props(v)["application.process.binary"] = ""; },
       kNoOwnPid,
       {{""}, {24840}}},
      {"level meter",
       [](std::string& s) { replace(s, "media.name = \"wemeet\"", "media.name = \"PEAK Detect\""); },
       [&](json::Value& v) { props(v)["media.name"] = "PEAK Detect"; },
       kNoOwnPid,
       {}},
      {"sound server tool",
       [](std::string& s) { replace(s, "binary = \"wemeet\"", "binary = \"PavuControl\""); },
       [&](json::Value& v) { props(v)["application.process.binary"] = "PavuControl"; },
       kNoOwnPid,
       {}},
      {"pipewire",
       [](std::string& s) { replace(s, "binary = \"wemeet\"", "binary = \"/usr/bin/PipeWire\""); },
       [&](json::Value& v) { props(v)["application.process.binary"] = "/usr/bin/PipeWire"; },
       kNoOwnPid,
       {}},
      {"path binary kept as found",
       [](std::string& s) { replace(s, "binary = \"wemeet\"", "binary = \"/opt/WeMeet/wemeet\""); },
       [&](json::Value& v) { props(v)["application.process.binary"] = "/opt/WeMeet/wemeet"; },
       kNoOwnPid,
       {{"/opt/WeMeet/wemeet"}, {24840}}},
  };
  const auto text = first_text_block();
  auto all = json::parse_strict(fixture("pulse16-source-outputs.json"));
  ASSERT_TRUE(all);
  for (const auto& e : edits) {
    // Each edit starts from an unedited block, so the cases do not build on each other and their
    // order is free.
    auto t = text;
    e.text(t);
    EXPECT_EQ(meeting::parse_pactl_streams(t, "Source Output #", e.own_pid), e.expected) << "text: " << e.what;
    // The edits address v[0], and the parser expects a listing, so the single stream is wrapped in
    // an array.
    json::Value one = json::Value::array({(*all)[0]});
    e.json(one);
    auto clients = meeting::parse_pactl_json_streams(one.dump(), e.own_pid);
    // Stops the test before an empty result is dereferenced; the text form has no such failure
    // value.
    ASSERT_TRUE(clients) << e.what;
    EXPECT_EQ(*clients, e.expected) << "json: " << e.what;
  }
}

TEST(PactlListing, TextBeforeTheFirstHeaderAndGarbageAreIgnored) {
  const auto block = first_text_block();
  const StreamClients wemeet{{"wemeet"}, {24840}};
  // The banner holds a property line of its own; if lines before the first header counted, "zoom"
  // would appear beside "wemeet".
  EXPECT_EQ(meeting::parse_pactl_streams("W: [pulseaudio] banner\napplication.process.binary = zoom\n" + block,
                                         "Source Output #", kNoOwnPid),
            wemeet);
  // The text parser cannot tell "no streams" from "no listing": empty input and pactl's error
  // message both give the empty result, where the JSON parser refuses.
  EXPECT_EQ(meeting::parse_pactl_streams("", "Source Output #", kNoOwnPid), StreamClients{});
  EXPECT_EQ(meeting::parse_pactl_streams("Connection failure: Connection refused\n", "Source Output #", kNoOwnPid),
            StreamClients{});
  // Invalid UTF-8 arrives already replaced; such names are matched as they are.
  EXPECT_EQ(meeting::parse_pactl_streams("Source Output #1\n\tapplication.process.binary = \"a\uFFFDb\"\n",
                                         "Source Output #", kNoOwnPid),
            (StreamClients{{"a\uFFFDb"}, {}}));
}

TEST(PactlListing, JsonThatIsNoListingIsRefusedAndOddStreamsSkipped) {
  // Valid JSON that is not an array is refused as well, and so is a complete array followed by
  // further text.
  for (const char* bad : {"", "{}", "[", "null", "Connection failure", R"([{"a":1},{"a":1}] x)"})
    EXPECT_FALSE(meeting::parse_pactl_json_streams(bad, kNoOwnPid)) << bad;
  // One bad element does not spoil the listing. The number, the string and the object whose
  // properties are an array give nothing; the last two objects give "zoom" and "firefox".
  auto odd = meeting::parse_pactl_json_streams(
      R"([1, "x", {"properties":[]}, {"corked":"yes","properties":{"application.process.binary":"zoom","application.process.id":7}},
          {"properties":{"application.name":"firefox"}}])",
      kNoOwnPid);
  ASSERT_TRUE(odd);
  // A non-boolean "corked" is not a pause; a numeric pid is no pid.
  EXPECT_EQ(*odd, (StreamClients{{"zoom", "firefox"}, {}}));
}

TEST(StreamProperty, ExactKeyQuotesAndBlanks) {
  struct Case {
    const char* block;
    const char* key;
    std::optional<std::string> value;
  };
  // Blanks are trimmed before the quotes go, so " spaced " keeps its inner blanks, and all
  // surrounding quotes are stripped, not just one pair. The key must open its line and be followed
  // by "=", and the first match wins. An empty value counts as present, unlike a missing key.
  const Case cases[] = {
      {"\t\tapplication.name = \"zoom\"\n", "application.name", "zoom"},
      {"application.name=zoom", "application.name", "zoom"},
      {"  application.name   =   \" spaced \"  \r\n", "application.name", " spaced "},
      {"application.name = \"\"\"x\"\"\"", "application.name", "x"},
      {"application.name = \"\"", "application.name", ""},
      {"application.name.extra = \"no\"\napplication.name = \"yes\"", "application.name", "yes"},
      {"application.name: zoom", "application.name", std::nullopt},
      {"x application.name = zoom", "application.name", std::nullopt},
      {"application.name = first\napplication.name = second", "application.name", "first"},
      {"", "application.name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting::stream_property(c.block, c.key), c.value) << c.block;
}

TEST(StreamPid, DecimalWithinThirtyTwoBits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> pid;
  };
  // One optional plus, then digits up to the end. 4294967295 is 2^32 - 1, the largest value that
  // fits; the next one is refused instead of wrapping to 0. Leading zeros do not mean octal.
  const Case cases[] = {{"12", 12},
                        {"+12", 12},
                        {"4294967295", 4294967295u},
                        {"4294967296", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"-1", std::nullopt},
                        {"12a", std::nullopt},
                        {" 12", std::nullopt},
                        {"++1", std::nullopt},
                        {"007", 7}};
  for (const auto& c : cases) EXPECT_EQ(meeting::parse_stream_pid(c.text), c.pid) << c.text;
}

}  // namespace

namespace ostrel::meeting {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// StreamClients; without it a failed comparison would print raw bytes.
void PrintTo(const StreamClients& c, std::ostream* os) {
  *os << "names [";
  // The quotes keep an empty name visible, as the "empty binary is a name" case needs.
  for (const auto& n : c.names) *os << '"' << n << "\" ";
  *os << "] pids [";
  for (auto p : c.pids) *os << p << ' ';
  *os << ']';
}
}  // namespace ostrel::meeting
