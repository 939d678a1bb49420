#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

// An empty view need not point anywhere; it is still the empty text, never NULL.
TEST(SqliteBind, EmptyTextIsNeverNull) {
  TempDir dir;
  auto conn = sqlite::Connection::open(dir.path / "bind.db", 1000);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->run("CREATE TABLE t (v TEXT NOT NULL)"));
  const std::string empty_string;
  const std::string_view views[] = {std::string_view{}, std::string_view(""), std::string_view(empty_string)};
  for (std::string_view v : views) {
    auto insert = conn->prepare("INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(insert);
    insert->bind(1, v);
    auto done = insert->run();
    ASSERT_TRUE(done) << done.error().message;
  }
  auto read = conn->prepare("SELECT count(*) FROM t WHERE typeof(v) = 'text' AND v = ''");
  ASSERT_TRUE(*read->step());
  EXPECT_EQ(read->int64(0), 3);
}

TEST(SqliteBind, StoreOperationsKeepEmptyTexts) {
  TempDir dir;
  auto store = *Store::open(dir.path / "replica.db");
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
