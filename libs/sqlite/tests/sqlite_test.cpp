/*
 * Runs the SQLite wrapper against real database files, each test in a fresh directory of its own.
 * The tests cover what is easy to break unnoticed: empty text bound as text, the error kept when
 * several columns of a row mismatch, and the rollback of a transaction that goes out of scope.
 */
#include "ostrel/base/ids.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::sqlite {
namespace {

// Declare it before the connection: locals are destroyed in reverse order, so the database is
// closed before its directory is removed.
struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("ostrel-sqlite-" + uuid_v4());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// An empty view need not point anywhere; it is still the empty text, never NULL.
TEST(SqliteBind, EmptyTextIsNeverNull) {
  TempDir dir;
  auto conn = Connection::open(dir.path / "bind.db", 1000);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->run("CREATE TABLE t (v TEXT NOT NULL)"));
  const std::string empty_string;
  // Only the first view has a null data pointer; the others point at a terminator with size 0.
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

TEST(SqliteColumns, TheFirstMismatchOfARowIsKeptAndTextsReadWithoutCopyAlike) {
  TempDir dir;
  auto conn = Connection::open(dir.path / "columns.db", 1000);
  ASSERT_TRUE(conn);
  // The columns have no declared type, so SQLite converts nothing and each value keeps the storage
  // class it was written with.
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a, b); INSERT INTO t VALUES ('x', 1), (2, NULL)"));
  auto read = conn->prepare("SELECT a, b FROM t ORDER BY rowid");
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read->step());
  EXPECT_EQ(read->text_view(0), "x");
  EXPECT_EQ(read->text(0), "x");
  EXPECT_EQ(read->int64(1), 1);
  EXPECT_FALSE(read->column_error());
  ASSERT_TRUE(*read->step());
  EXPECT_EQ(read->text_view(0), "");
  // A second mismatch, NULL read as text, which must not replace the error recorded for column 0.
  EXPECT_EQ(read->text(1), "");
  auto mismatch = read->column_error();
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message, "column 0 (a): stored integer, expected text");
  EXPECT_FALSE(*read->step());
}

TEST(SqliteTransaction, DroppedWithoutCommitRollsBack) {
  TempDir dir;
  auto conn = Connection::open(dir.path / "tx.db", 1000);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->run("CREATE TABLE t (v)"));
  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(conn->in_transaction());
    ASSERT_TRUE(conn->run("INSERT INTO t VALUES (1)"));
  }
  // Leaving the block destroyed the uncommitted transaction, and its ROLLBACK put the connection
  // back into autocommit.
  EXPECT_FALSE(conn->in_transaction());
  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(conn->run("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto read = conn->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*read->step());
  // Only the committed 2 is left; had the first insert survived, the result would hold both
  // values.
  EXPECT_EQ(read->text(0), "2");
}

}  // namespace
}  // namespace ostrel::sqlite
