// A database file nobody may write (root included) ends the start, whatever journal
// mode the file is in.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

constexpr const char* kDatabase = "data/app.ostrel.client/ostrel.db";

// The bytes of a current database in the given journal mode, as an earlier run left it.
std::string database_bytes(const char* journal_mode) {
  TempDir dir;
  auto file = dir.path / "ostrel.db";
  {
    auto store = store::Store::open(file);
    EXPECT_TRUE(store) << store.error().message();
    auto lease = (*store)->conn();
    EXPECT_TRUE(lease->run(std::string("PRAGMA journal_mode = ") + journal_mode));
  }
  return fs::read_file(file).value_or("");
}

TEST(Setup, WriteProtectedDatabaseEndsTheStartWith101InEitherJournalMode) {
  TempDir probe_dir;
  auto probe = probe_dir.path / "probe";
  ASSERT_TRUE(fs::write_atomic(probe, "x"));
  if (ostrel::testing::WriteProtected check(probe); !check.failure().empty()) GTEST_SKIP() << check.failure();

  Display display;
  for (const char* mode : {"wal", "delete"}) {
    SCOPED_TRACE(mode);
    auto bytes = database_bytes(mode);
    ASSERT_FALSE(bytes.empty());
    AppOptions options;
    options.display = &display;
    options.files = {{kDatabase, bytes}};
    options.write_protected = {kDatabase};
    AppProcess app(kE2eApp, options);
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 101);
    EXPECT_NE(app.output_text().find("Failed to setup app: error encountered during setup hook: "
                                     "数据库错误:attempt to write a readonly database"),
              std::string::npos)
        << app.output_text();
    EXPECT_EQ(fs::read_file(app.home() / kDatabase), bytes);
  }
}

}  // namespace
}  // namespace ostrel::e2e
