// Meeting settings read and written as the store keeps them, in a real SQLite file.
#include "shell/meeting/commands.hpp"
#include "shell/meeting/config.hpp"

#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::app::shell::meeting {
namespace {

using audio::RecordingMode;

struct StoreFixture : ::testing::Test {
  // The folder is declared before the store, so it is made first and removed last, after the
  // store's own pointer to the open database has been dropped.
  ostrel::testing::TempDir dir;
  std::shared_ptr<store::Store> store = *store::Store::open(dir.path / "ostrel.db");
};

TEST(MeetingConfigReader, ObjectsArraysAndRefusals) {
  const MeetingConfig defaults;
  // A record may be written as an object or as an array in member order. Members left out keep
  // their defaults and unknown object members are ignored, but a fifth array element, a null or a
  // differently spelled variant refuses the whole value.
  struct Case {
    const char* text;
    std::optional<MeetingConfig> read;  // none: refused
    const char* error = "";
  } cases[] = {
      {"{}", defaults},
      {R"({"enabled":true})", MeetingConfig{true, MeetingAction::Notify, RecordingMode::Both, false}},
      {R"({"enabled":true,"action":"auto_start","mode":"system","autoStop":true,"other":[1]})",
       MeetingConfig{true, MeetingAction::AutoStart, RecordingMode::System, true}},
      {R"([true,"auto_start"])", MeetingConfig{true, MeetingAction::AutoStart, RecordingMode::Both, false}},
      {R"([false,"notify","mic",true])", MeetingConfig{false, MeetingAction::Notify, RecordingMode::Mic, true}},
      {"[]", defaults},
      {R"([true,"notify","both",false,1])", std::nullopt, "invalid length 5, expected MeetingConfig with 4 elements"},
      {R"({"action":"autostart"})", std::nullopt,
       "field `action`: unknown variant `autostart`, expected one of `notify` or `auto_start`"},
      {R"({"action":"Notify"})", std::nullopt,
       "field `action`: unknown variant `Notify`, expected one of `notify` or `auto_start`"},
      {R"({"mode":"speaker"})", std::nullopt,
       "field `mode`: unknown variant `speaker`, expected one of `mic`, `system` or `both`"},
      {R"({"enabled":null})", std::nullopt, "field `enabled`: invalid type: null, expected a boolean"},
      {R"({"autoStop":"yes"})", std::nullopt, "field `autoStop`: invalid type: string \"yes\", expected a boolean"},
      {"[null]", std::nullopt, "field `enabled`: invalid type: null, expected a boolean"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct MeetingConfig"},
      {"null", std::nullopt, "invalid type: null, expected struct MeetingConfig"},
  };
  for (const auto& c : cases) {
    // Every text has to parse as JSON, so the refusals below come from the reader of the record
    // and not from the parser.
    auto value = json::parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    auto read = json::read<MeetingConfig>(*value);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }
}

TEST(MeetingConfigReader, WritesEveryMemberInRecordOrder) {
  // The dumped text is compared, so a changed order of the members fails here even if the values
  // are right.
  EXPECT_EQ(MeetingConfig{}.to_json().dump(), R"({"enabled":false,"action":"notify","mode":"both","autoStop":false})");
  MeetingConfig set{true, MeetingAction::AutoStart, RecordingMode::Mic, true};
  EXPECT_EQ(set.to_json().dump(), R"({"enabled":true,"action":"auto_start","mode":"mic","autoStop":true})");
  EXPECT_EQ(json::read<MeetingConfig>(set.to_json()), set);
}

TEST_F(StoreFixture, UnreadableSettingsGiveTheDefaults) {
  // As stored texts: a repeated member, a fifth value, an unknown action, not JSON.
  for (const char* text : {R"({"enabled":true,"enabled":true})", R"([true,"notify","both",false,true])",
                           R"({"enabled":true,"action":"autostart"})", "{enabled:true}"}) {
    // The text goes in as it is, so the store can hold what writing a proper record would never
    // produce.
    ASSERT_TRUE(store->set_setting_text(kConfigKey, text));
    // One bad member discards the whole record: the third text has a valid "enabled":true, yet the
    // result is the default with detection off.
    EXPECT_EQ(read_config(*store), MeetingConfig{}) << text;
  }
  // The counter-check: the same key with a readable text does take effect, so the defaults above
  // come from the bad texts.
  ASSERT_TRUE(store->set_setting_text(kConfigKey, R"({"enabled":true})"));
  EXPECT_TRUE(read_config(*store).enabled);

  auto bundled = ostrel::meeting::Catalog::bundled().apps().size();
  // Overrides that cannot be used, such as a custom app without a process, leave the bundled list
  // at its full size.
  for (const char* text : {R"({"disabled":["zoom"],"disabled":[]})", R"({"custom":[{"id":"x","name":"X"}]})", "[]"}) {
    ASSERT_TRUE(store->set_setting_text(kAppsKey, text));
    EXPECT_EQ(effective_catalog(*store).apps().size(), bundled) << text;
  }
}

TEST_F(StoreFixture, EffectiveCatalogAppliesTheStoredOverrides) {
  EXPECT_EQ(effective_catalog(*store).apps().size(), 8u);
  // The process is stored with blanks around it and is still found as "mymeet", so they are
  // trimmed before matching. Disabling "browser" takes "firefox" out of the catalog with it.
  ASSERT_TRUE(store->set_setting(
      kAppsKey, *json::read<ostrel::meeting::Overrides>(*json::parse_strict(
                    R"({"disabled":["browser"],"custom":[{"id":"mine","name":"Mine","process":" mymeet "}]})"))));
  auto catalog = effective_catalog(*store);
  ASSERT_NE(catalog.match_name("mymeet"), nullptr);
  EXPECT_EQ(catalog.match_name("mymeet")->id, "mine");
  EXPECT_EQ(catalog.match_name("firefox"), nullptr);
}

TEST_F(StoreFixture, GetConfigStoresNothingAndSetConfigStoresTheRecord) {
  EXPECT_EQ(meeting_get_config(*store), MeetingConfig{});
  // The outer value says that the query worked, the inner one that no text is stored: reading the
  // configuration must not write the defaults.
  EXPECT_EQ(*store->get_setting_text(kConfigKey), std::nullopt);

  MeetingState state;
  Surroundings around;  // disabled detection reaches nothing outside
  // Action, mode and autoStop all differ from the defaults, so the comparison below would notice
  // if one of them were not stored.
  MeetingConfig config{false, MeetingAction::AutoStart, RecordingMode::System, true};
  ASSERT_TRUE(meeting_set_config(state, around, *store, config));
  EXPECT_EQ(meeting_get_config(*store), config);
  EXPECT_FALSE(meeting_is_running(state));
}

TEST_F(StoreFixture, ListAppsShowsTheStoredOverridesAsTheyAre) {
  MeetingState state;
  Surroundings around;
  // The overrides hold three oddities: a disabled id that no app has, a custom app whose process
  // is blank, and a custom app with the id of a bundled one.
  auto overrides = json::read<ostrel::meeting::Overrides>(*json::parse_strict(
      R"({"disabled":["browser","nothing-like-it"],"custom":[{"id":"blank","name":"Blank","process":"  "},{"id":"zoom","name":"My Zoom","process":"zoom"}]})"));
  ASSERT_TRUE(overrides);
  // Detection is off: the list is stored and nothing is started.
  ASSERT_TRUE(meeting_set_apps(state, around, *store, *overrides));
  EXPECT_FALSE(meeting_is_running(state));

  auto list = meeting_list_apps(*store);
  // Eight bundled and two custom apps make ten. The unknown disabled id adds no entry, and the
  // custom "zoom" stands beside the bundled one instead of replacing it.
  ASSERT_EQ(list.size(), 10u);
  // The bundled apps come first, whatever is disabled, and the custom ones follow in their stored
  // order.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(list[i].builtin);
    EXPECT_EQ(list[i].enabled, list[i].id != "browser") << list[i].id;
  }
  EXPECT_EQ(list[7].to_json().dump(),
            R"({"id":"browser","name":"Browser","kind":"browser","builtin":true,"enabled":false})");
  EXPECT_EQ(list[8].to_json().dump(),
            R"({"id":"blank","name":"Blank","kind":"meeting","builtin":false,"enabled":true})");
  EXPECT_EQ(list[9].to_json().dump(),
            R"({"id":"zoom","name":"My Zoom","kind":"meeting","builtin":false,"enabled":true})");
}

}  // namespace
}  // namespace ostrel::app::shell::meeting
