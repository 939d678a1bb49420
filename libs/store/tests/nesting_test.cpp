// Stored JSON texts read back with their nesting bounded: a settings value, a replica
// payload and an outbox payload written by another program (or an older one) as deep
// as the limit read whole; one level more is refused, never walked.
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::size_t depths[] = {json::max_depth - 1, json::max_depth, json::max_depth + 1};

// Puts a stored JSON text in place behind the store's back.
void store_text(Store& store, const char* sql, const std::string& text) {
  auto lease = store.conn();
  auto stmt = lease->prepare(sql);
  ASSERT_TRUE(stmt);
  stmt->bind(1, text);
  ASSERT_TRUE(stmt->run());
  ASSERT_EQ(lease->changes(), 1);
}

TEST(StoredJson, SettingsValuesAtTheNestingLimit) {
  TempDir t;
  auto store = *Store::open(t.path / "ostrel.db");
  for (auto depth : depths) {
    SCOPED_TRACE(depth);
    ASSERT_TRUE(store->set_setting_text("deep", nested_arrays(depth)));
    auto value = store->get_setting<json::Value>("deep");
    if (depth <= json::max_depth) {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ((*value)->dump(), nested_arrays(depth));
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message(), "JSON 编解码失败:nesting deeper than 128 levels at line 1 column 129");
    }
  }
}

TEST(StoredJson, PayloadsAtTheNestingLimit) {
  TempDir t;
  auto store = *Store::open(t.path / "replica.db");
  ASSERT_TRUE(store->upsert_replica({"note", "n1", std::nullopt, "t", json::Value::object(), std::nullopt}, 1));
  auto seq = store->push_outbox("note", "n2", "create", json::Value::object(), 1);
  ASSERT_TRUE(seq);
  for (auto depth : depths) {
    SCOPED_TRACE(depth);
    store_text(*store, "UPDATE replica SET payload = ?1", nested_arrays(depth));
    store_text(*store, "UPDATE outbox SET payload = ?1", nested_arrays(depth));
    auto entry = store->get_replica("note", "n1");
    auto items = store->list_outbox();
    ASSERT_TRUE(entry && *entry);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // A payload that cannot be read comes back as null; the row itself still reads.
    auto expected = depth <= json::max_depth ? nested_arrays(depth) : "null";
    EXPECT_EQ((*entry)->item.payload.dump(), expected);
    EXPECT_EQ((*items)[0].payload.dump(), expected);
  }
}

}  // namespace
}  // namespace ostrel::store
