/*
 * Pins down the catalog of meeting applications: the bundled entries and their order, how a
 * process name is matched to an entry, what the JSON readers accept, and how user overrides change
 * the list. Most tests walk a table of inputs and print the failing input or its label. Order is
 * compared through ids(), since the position in apps() expresses priority.
 */
#include "ostrel/meeting/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ostrel;
using meeting::AppKind;
using meeting::Catalog;
using meeting::CustomApp;
using meeting::Overrides;

// Reduces a catalog to its ids in stored order, so one comparison checks both which entries are
// present and how they are sorted.
std::vector<std::string> ids(const Catalog& catalog) {
  std::vector<std::string> out;
  for (const auto& e : catalog.apps()) out.push_back(e.id);
  return out;
}

TEST(BundledCatalog, HoldsTheEightApplicationsInPriorityOrder) {
  auto catalog = Catalog::bundled();
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex",
                                                    "slack", "browser"}));
  const auto& tencent = catalog.apps().front();
  EXPECT_EQ(tencent.name, "腾讯会议");
  EXPECT_EQ(tencent.processes.linux, (std::vector<std::string>{"wemeet", "wemeetapp"}));
  EXPECT_EQ(tencent.processes.macos, (std::vector<std::string>{"wemeetapp", "腾讯会议", "WeMeet"}));
  // The browser entry comes last with priority 100, which leaves room before it for custom
  // applications, expected at 50 further down.
  EXPECT_EQ(catalog.apps().back().kind, AppKind::Browser);
  EXPECT_EQ(catalog.apps().back().priority, 100u);
}

// The input is treated as a path or a bare name: "/opt/zoom/zoom" is cut to "zoom", while
// "/usr/bin/" leaves nothing to match. The match is on the full name, so "zoomer" finds no entry.
// The last row holds a byte that is not valid UTF-8.
TEST(CatalogMatchName, LastPathComponentTrimmedAndLowerCased) {
  auto catalog = Catalog::bundled();
  struct Case {
    std::string name;
    const char* id;  // null: no match
  };
  const Case cases[] = {
      {"zoom", "zoom"},
      {"ZOOM", "zoom"},
      {"  Zoom\t", "zoom"},
      {"/opt/zoom/zoom", "zoom"},
      {"C:\\Program Files\\Slack\\slack", "slack"},  // both separators split
      {"\u3000teams-for-linux\u00a0", "teams"},      // Unicode blanks
      {"WEMEETAPP", "tencent-meeting"},
      {"firefox", "browser"},
      {"/usr/bin/", nullptr},  // ends with a separator
      {"", nullptr},
      {" \t ", nullptr},
      {"zoom.exe", nullptr},  // only the Linux names count
      {"us.zoom.xos", nullptr},
      {"zoomer", nullptr},
      {"zo\xff"
       "om",
       nullptr},
  };
  for (const auto& c : cases) {
    const auto* entry = catalog.match_name(c.name);
    if (c.id) {
      // An ASSERT, because the next line reads through the pointer.
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_EQ(entry->id, c.id) << c.name;
    } else {
      EXPECT_EQ(entry, nullptr) << c.name;
    }
  }
}

// Normalising is one-sided. A query of " spaced " would be trimmed to "spaced" and one of
// "dir/app" cut to "app", so neither list name can be reached. "ÄPP" and "äpp" fold to the same
// name, which shows that lower-casing goes beyond ASCII.
TEST(CatalogMatchName, ListNamesAreLowerCasedButNotTrimmedOrSplit) {
  auto catalog = Catalog::from_json(R"({"apps":[
    {"id":"a","name":"A","kind":"meeting","priority":2,"processes":{"linux":["ÄPP"," spaced ","dir/app"]}},
    {"id":"b","name":"B","kind":"meeting","priority":1,"processes":{"linux":["äpp"]}}]})");
  ASSERT_TRUE(catalog) << catalog.error().message;
  // A smaller number is a higher priority: 1 for "b" beats 2 for "a".
  EXPECT_EQ(catalog->match_name("äPP")->id, "b");  // the higher priority wins although listed later
  EXPECT_EQ(catalog->match_name("spaced"), nullptr);
  EXPECT_EQ(catalog->match_name("dir/app"), nullptr);
}

TEST(CatalogFromJson, RefusesWhatBreaksTheFormat) {
  // The members of a valid entry without its braces, so a case can append one more member: an
  // unknown one is accepted, a second "id" is not.
  const char* entry = R"("id":"x","name":"X","kind":"meeting","priority":1,"processes":{})";
  struct Case {
    std::string text;
    bool ok;
  };
  // The refused rows are close to valid ones, mostly with a single thing wrong. 4294967296 is one
  // more than 32 bits can hold, and in the row with 4294967295 it is the number in the name list
  // that is at fault. A platform key that is not known is ignored, whatever its value.
  const Case cases[] = {
      {std::string(R"({"_comment":"note","apps":[{)") + entry + R"(,"extra":1}]})", true},
      {R"({"apps":[]}  )", true},
      {R"({"apps":[]} x)", false},  // trailing text
      {R"({})", false},             // no apps
      {R"([])", false},
      {R"({"apps":{}})", false},
      {std::string(R"({"apps":[{)") + entry + R"(,"id":"y"}]})", false},  // id twice
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":1}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"Meeting","priority":1,"processes":{}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":-1,"processes":{}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":4294967296,"processes":{}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":1.5,"processes":{}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":4294967295,"processes":{"linux":[1]}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":1,"processes":{"linux":[],"linux":[]}}]})", false},
      {R"({"apps":[{"id":"x","name":"X","kind":"meeting","priority":1,"processes":{"other":5}}]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Catalog::from_json(c.text).has_value(), c.ok) << c.text;
}

// "first" and "second" share priority 3 and must keep their listed order; an unstable sort could
// swap them. Kind plays no part in the order here.
TEST(CatalogFromJson, SortsStablyByPriority) {
  auto catalog = Catalog::from_json(R"({"apps":[
    {"id":"late","name":"L","kind":"browser","priority":9,"processes":{}},
    {"id":"first","name":"F","kind":"meeting","priority":3,"processes":{}},
    {"id":"second","name":"S","kind":"meeting","priority":3,"processes":{}},
    {"id":"top","name":"T","kind":"meeting","priority":0,"processes":{}}]})");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(ids(*catalog), (std::vector<std::string>{"top", "first", "second", "late"}));
}

// Overrides are written as two lists, the disabled ids and then the custom applications. Disabling
// is applied before custom ids are checked for clashes: with "zoom" disabled, a custom "zoom" is
// accepted and lands after "slack", otherwise it is skipped.
TEST(CatalogWithOverrides, MergesDisabledAndCustomApplications) {
  struct Case {
    const char* what;
    Overrides overrides;
    std::vector<std::string> ids;
  };
  const std::vector<std::string> builtin{"tencent-meeting", "feishu", "dingtalk", "zoom",
                                         "teams",           "webex",  "slack",    "browser"};
  // Ids are compared exactly, so "Zoom" does not disable "zoom" and " zoom" is a new id. A
  // disabled id removes built-in entries only, which is why a custom "mine" survives its own id in
  // that list.
  const Case cases[] = {
      {"nothing", {}, builtin},
      {"browser off", {{"browser"}, {}}, {"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex", "slack"}},
      {"unknown and repeated ids", {{"nope", "nope", "Zoom"}, {}}, builtin},
      {"custom between meetings and browser",
       {{}, {{"mine", "Mine", "mine"}, {"other", "Other", "other"}}},
       {"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex", "slack", "mine", "other", "browser"}},
      {"custom id taken by an active entry", {{}, {{"zoom", "My Zoom", "zoomer"}}}, builtin},
      {"custom id free once disabled",
       {{"zoom"}, {{"zoom", "My Zoom", "zoomer"}}},
       {"tencent-meeting", "feishu", "dingtalk", "teams", "webex", "slack", "zoom", "browser"}},
      {"first of two custom ids",
       {{}, {{"dup", "First", "one"}, {"dup", "Second", "two"}}},
       {"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex", "slack", "dup", "browser"}},
      {"blank process skipped", {{}, {{"blank", "Blank", " \t"}}}, builtin},
      {"own id disabled still added",
       {{"mine"}, {{"mine", "Mine", "mine"}}},
       {"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex", "slack", "mine", "browser"}},
      {"id compared untrimmed",
       {{}, {{" zoom", "Z", "z"}}},
       {"tencent-meeting", "feishu", "dingtalk", "zoom", "teams", "webex", "slack", " zoom", "browser"}},
  };
  // A fresh bundled catalog is used for each row, so the rows do not influence one another.
  for (const auto& c : cases) EXPECT_EQ(ids(Catalog::bundled().with_overrides(c.overrides)), c.ids) << c.what;
}

// The built-in "zoom" is disabled first so that the custom entry can take over its id.
TEST(CatalogWithOverrides, CustomApplicationIsATrimmedMeetingOfPriorityFifty) {
  auto catalog =
      Catalog::bundled().with_overrides({{"zoom"}, {{"zoom", "我的 Zoom", "  MyZoom \n"}, {"path", "P", "/opt/x/x"}}});
  // The path is cut to "myzoom", which equals the trimmed "MyZoom" after lower-casing.
  const auto* zoom = catalog.match_name("/usr/bin/myzoom");
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->name, "我的 Zoom");
  EXPECT_EQ(zoom->kind, AppKind::Meeting);
  EXPECT_EQ(zoom->priority, 50u);
  // The one process name is expected under all three platforms, trimmed but with its case kept.
  const std::vector<std::string> names{"MyZoom"};
  EXPECT_EQ(zoom->processes.linux, names);
  EXPECT_EQ(zoom->processes.windows, names);
  EXPECT_EQ(zoom->processes.macos, names);
  EXPECT_EQ(catalog.match_name("zoom"), nullptr);  // the built-in entry is off
  // A path as the process name is added but never matches a process name.
  EXPECT_EQ(catalog.match_name("/opt/x/x"), nullptr);
  // The last part of the configured path does not match either, since list names are not split.
  EXPECT_EQ(catalog.match_name("x"), nullptr);
}

// Unknown members are accepted, but a known member must have the right type and occur once. A null
// "disabled" counts as an empty list, while a null document is refused.
TEST(OverridesJson, ReadersAreStrict) {
  struct Case {
    std::string text;
    bool ok;
    // Expected list sizes, left at 0 for rows that are refused, where they are not looked at.
    std::size_t disabled = 0, custom = 0;
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"other":1,"more":[]})", true},
      {R"({"disabled":["a","b"],"custom":[{"id":"i","name":"n","process":"p","extra":true}]})", true, 2, 1},
      {R"({"disabled":null})", true},
      {R"({"custom":[{"id":"i","name":"n"}]})", false},  // no process
      {R"({"custom":[{"id":"i","name":"n","process":5}]})", false},
      {R"({"custom":[{"id":"i","name":"n","process":"p","id":"j"}]})", false},  // repeated member
      {R"({"disabled":["a"],"disabled":[]})", false},
      {R"({"disabled":"a"})", false},
      {R"({"disabled":[1]})", false},
      {"[]", false},
      {"null", false},
      {R"({"disabled":[]} {})", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    auto r = Overrides::from_json_text(c.text);
    // An ASSERT, because the code below picks the error or the value by this outcome.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      // A refusal has to come with some text; the wording is left open.
      EXPECT_FALSE(r.error().message.empty());
      continue;
    }
    EXPECT_EQ(r->disabled.size(), c.disabled) << c.text;
    EXPECT_EQ(r->custom.size(), c.custom) << c.text;
  }
}

// Empty lists are written out and not omitted, so the text has the same two members in every case.
TEST(OverridesJson, WritersAreCompactInFieldOrderAndReadBack) {
  EXPECT_EQ(Overrides{}.to_json_text(), R"({"disabled":[],"custom":[]})");
  // The name mixes Chinese characters with quotes: the quotes must be escaped, the characters
  // written as they are.
  Overrides o{{"zoom", "browser"}, {{"mine", "我的 \"会议\"", "mine-app"}}};
  auto text = o.to_json_text();
  EXPECT_EQ(text,
            R"({"disabled":["zoom","browser"],"custom":[{"id":"mine","name":"我的 \"会议\"","process":"mine-app"}]})");
  // Reading the text back shows that the escaping is undone and nothing is lost.
  auto back = Overrides::from_json_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->disabled, o.disabled);
  ASSERT_EQ(back->custom.size(), 1u);
  EXPECT_EQ(back->custom[0].name, o.custom[0].name);
  EXPECT_EQ((CustomApp{"a", "b", "c"}).to_json_text(), R"({"id":"a","name":"b","process":"c"})");
}

// The words are lower case in both directions, and reading is case-sensitive: "BROWSER" is
// refused, as is a number.
TEST(AppKindJson, WordsBothWays) {
  EXPECT_EQ(meeting::to_json(AppKind::Meeting).dump(), R"("meeting")");
  EXPECT_EQ(meeting::to_json(AppKind::Browser).dump(), R"("browser")");
  EXPECT_EQ(json::read<AppKind>(json::Value("browser")).value(), AppKind::Browser);
  EXPECT_FALSE(json::read<AppKind>(json::Value("BROWSER")));
  EXPECT_FALSE(json::read<AppKind>(json::Value(1)));
}

}  // namespace
