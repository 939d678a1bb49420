/*
 * Checks that empty texts handed to the store come back as empty texts and not as missing values.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

TEST(SqliteBind, StoreOperationsKeepEmptyTexts) {
  TempDir dir;
  auto store = *Store::open(dir.path / "replica.db");
  // A default string_view has a null data pointer, and sqlite3_bind_text turns a null pointer into
  // NULL. The store has to keep the difference.
  const std::string_view none{};

  auto seq = store->push_outbox(none, none, none, nullptr, 1);
  ASSERT_TRUE(seq) << seq.error().message();
  ASSERT_TRUE(store->fail_outbox(*seq, none));
  auto items = store->list_outbox();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().kind, "");
  EXPECT_EQ(items->front().op, "");
  EXPECT_EQ(items->front().last_error, std::optional<std::string>(""));

  ASSERT_TRUE(store->insert_recording_for({"r", "t", "mic", 1, "/rec/r"}, std::nullopt));
  ASSERT_TRUE(store->rename_recording("r", none));
  EXPECT_EQ((**store->get_recording("r")).title, "");
}

}  // namespace
}  // namespace ostrel::store
