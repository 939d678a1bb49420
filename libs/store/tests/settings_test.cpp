/*
 * Checks settings from two sides: the commands settings_get and settings_set, which take JSON
 * values and answer with command errors, and the typed reads and writes of the store. Both work on
 * the same rows, so a value written on one side is often read on the other. The commands judge the
 * key before the size of the value and before they touch the store, and the tests of refusals hold
 * them to that order.
 */
#include "ostrel/store/settings_commands.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

struct SettingsTest : ::testing::Test {
  // Declared before the store on purpose: the folder exists when the store opens, and members are
  // destroyed in reverse, so the store lets go of its file before the folder is removed.
  TempDir dir;
  std::shared_ptr<Store> store = *Store::open(dir.path / "ostrel.db");
};

TEST(SettingsKey, Rule) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The limit of 64 is inclusive. The last key needs its explicit length: as a plain literal it
  // would end at the zero byte and become the valid key a.
  const Case cases[] = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a", true},
      {"upload.s3.resume.user_1.d41d8cd98f00b204e9800998ecf8427e", true},
      {"app.close-to-tray", true},
      {"meeting.Config", false},
      {"meeting config", false},
      {"a/b", false},
      {"a:b", false},
      {"设置", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_settings_key(c.key), c.valid) << c.key;
}

TEST_F(SettingsTest, CommandsRoundTripAnyValueSorted) {
  // A key that was never written is no error for the command; it reads as null.
  EXPECT_TRUE(settings_get(*store, "never.written")->is_null());
  auto value = json::Value::object();
  value["b"] = 1;
  value["a"] = json::Value::object({{"z", true}, {"y", nullptr}});
  ASSERT_TRUE(settings_set(*store, "ui.layout", value));
  // b was set first but a is stored first, without spaces, so the text does not depend on the
  // order in which a caller fills an object.
  EXPECT_EQ(*store->get_setting_text("ui.layout"), std::optional<std::string>(R"({"a":{"y":null,"z":true},"b":1})"));
  EXPECT_EQ(settings_get(*store, "ui.layout")->dump(), R"({"a":{"y":null,"z":true},"b":1})");

  ASSERT_TRUE(settings_set(*store, "ui.layout", nullptr));
  // Setting null keeps a row with the text null. The command reads it like a missing key, while
  // get_setting_text can tell the two apart.
  EXPECT_EQ(*store->get_setting_text("ui.layout"), std::optional<std::string>("null"));
  EXPECT_TRUE(settings_get(*store, "ui.layout")->is_null());
}

TEST_F(SettingsTest, BadKeyIsRefusedBeforeTheStore) {
  for (const char* key : {"", "Upper", "with space"}) {
    auto got = settings_get(*store, key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "settings.bad_key");
    EXPECT_EQ(got.error().message, "无效的设置键");
    auto set = settings_set(*store, key, 1);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, "settings.bad_key");
  }
  // The store is not touched: even a broken settings table does not change the answer.
  ASSERT_TRUE(store->conn()->run("DROP TABLE setting"));
  EXPECT_EQ(settings_get(*store, "Upper").error().code, "settings.bad_key");
  // A valid key does reach the missing table, which proves that the drop above took effect.
  EXPECT_EQ(settings_get(*store, "fine").error().code, "store.db");
}

TEST_F(SettingsTest, AValueOverOneMebibyteIsRefusedAndNothingStored) {
  ASSERT_TRUE(settings_set(*store, "ui.big", "before"));
  // A JSON string's text is its characters and the two quotes.
  for (std::size_t size : {kMaxSettingValueBytes, kMaxSettingValueBytes + 1}) {
    // With the two quotes the text has exactly the wanted size, since x needs no escaping. The
    // first round meets the limit and is stored, the second is one byte over.
    const std::string text(size - 2, 'x');
    auto set = settings_set(*store, "ui.big", text);
    const auto stored = *store->get_setting_text("ui.big");
    if (size == kMaxSettingValueBytes) {
      ASSERT_TRUE(set) << set.error().message;
      EXPECT_EQ(stored->size(), size);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().code, "settings.too_large");
      EXPECT_EQ(set.error().message, "设置值过大:JSON 文本超过 1 MiB");
      // Still the value of the first round: the refused write changed nothing.
      EXPECT_EQ(stored->size(), kMaxSettingValueBytes);
    }
  }
  // Both the key and the size are wrong here, and the error of the key wins.
  EXPECT_EQ(settings_set(*store, "Bad", std::string(2 * kMaxSettingValueBytes, 'x')).error().code, "settings.bad_key");
}

TEST_F(SettingsTest, TypedReadsAndWrites) {
  // The largest 64-bit unsigned number fits neither a signed integer nor exactly a double, so it
  // has to stay unsigned through the JSON text.
  ASSERT_TRUE(store->set_setting("audio_cache.limit_bytes", std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(*store->get_setting<std::uint64_t>("audio_cache.limit_bytes"),
            std::optional<std::uint64_t>(18446744073709551615u));
  ASSERT_TRUE(store->set_setting("widget.position", std::pair<std::int32_t, std::int32_t>{-20, 40}));
  EXPECT_EQ(*store->get_setting_text("widget.position"), std::optional<std::string>("[-20,40]"));
  EXPECT_EQ((*store->get_setting<std::pair<std::int32_t, std::int32_t>>("widget.position"))->first, -20);
  ASSERT_TRUE(store->set_setting("media.ffmpeg-path", std::optional<std::string>{}));
  // The outer optional says whether the key exists, the inner one whether its value is null. Here
  // the key exists and holds null; for the unwritten key below the outer one is empty.
  EXPECT_EQ(*store->get_setting<std::optional<std::string>>("media.ffmpeg-path"),
            std::optional<std::optional<std::string>>(std::optional<std::string>{}));
  EXPECT_FALSE(store->get_setting<bool>("app.close-to-tray")->has_value());

  // A value the web application stored in another shape fails the native reader.
  ASSERT_TRUE(settings_set(*store, "meeting.config", 5));
  auto config = store->get_setting<std::string>("meeting.config");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind, StoreError::Kind::Json);
  ASSERT_TRUE(settings_set(*store, "media.ffmpeg-path", nullptr));
  // Null is a stored value and no string, so the read fails instead of reporting a missing key.
  EXPECT_EQ(store->get_setting<std::string>("media.ffmpeg-path").error().kind, StoreError::Kind::Json);

  // Text that JSON cannot carry is refused, and the earlier value stays.
  auto bad = store->set_setting("media.ffmpeg-path", std::string("/bin/\xff"));
  // The byte 0xff never occurs in UTF-8, which JSON text requires.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "store.json");
  EXPECT_EQ(*store->get_setting_text("media.ffmpeg-path"), std::optional<std::string>("null"));
}

}  // namespace
}  // namespace ostrel::store
