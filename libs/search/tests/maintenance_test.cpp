#include "ostrel/search/maintenance.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace ostrel::search {
namespace {

constexpr const char* kReopenWarning = "[ostrel_client_lib::offline][WARN] 全文索引打不开,删除后重建";

// A replica held in memory, read through the same callbacks the store side gives.
struct Replica {
  std::map<std::pair<std::string, std::string>, ReplicaRow> rows;
  int reads_all = 0;
  int reads_one = 0;
  std::set<std::string> failing_ids;

  void add(ReplicaRow row) { rows[{row.kind, row.id}] = std::move(row); }
  ReadAllRows all() {
    return [this]() -> CommandResult<std::vector<ReplicaRow>> {
      ++reads_all;
      std::vector<ReplicaRow> out;
      for (const auto& [key, row] : rows) out.push_back(row);
      return out;
    };
  }
  ReadRow one() {
    return [this](const std::string& kind, const std::string& id) -> CommandResult<std::optional<ReplicaRow>> {
      ++reads_one;
      if (failing_ids.contains(id)) return std::unexpected(CommandError{"store.db", "数据库错误:disk I/O error"});
      auto it = rows.find({kind, id});
      if (it == rows.end()) return std::optional<ReplicaRow>{};
      return it->second;
    };
  }
};

class Maintenance : public testing::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    replica_.add({"note", "n1", "Weekly budget", "numbers and plans"});
    replica_.add({"note", "n2", "Roadmap", std::nullopt});
    replica_.add({"http", "GET /notes", "budget", "{\"budget\":1}"});
    capture_log();
  }
  using Ids = std::vector<std::string>;
  Replica replica_;
};

TEST_F(Maintenance, NewIndexOverExistingReplicaIsFilledAtOpen) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(replica_.reads_all, 1);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});  // never the "http" row
  EXPECT_EQ(found(*index, "roadmap"), Ids{"note/n2"});
  EXPECT_EQ(log_count("WARN"), 0);
}

TEST_F(Maintenance, ExistingIndexIsUsedAsFound) {
  { ASSERT_TRUE(open_index(index_folder(), replica_.all())); }
  replica_.add({"note", "n3", "Later budget", ""});
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(replica_.reads_all, 1);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
}

TEST_F(Maintenance, BrokenIndexIsDeletedAndRebuiltWithOneWarning) {
  { ASSERT_TRUE(open_index(index_folder(), replica_.all())); }
  std::fstream file(index_folder() / "index.db", std::ios::in | std::ios::out | std::ios::binary);
  file.write(std::string(100, '\x5a').data(), 100);
  file.close();
  std::ofstream(index_folder() / "stray-file") << "left by something else";

  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
  EXPECT_FALSE(std::filesystem::exists(index_folder() / "stray-file"));
  EXPECT_EQ(log_count(kReopenWarning), 1);
  EXPECT_EQ(log_count("WARN"), 1);
}

TEST_F(Maintenance, FileInPlaceOfTheFolderIsReplaced) {
  std::ofstream(index_folder()) << "not a folder";
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(found(*index, "roadmap"), Ids{"note/n2"});
  EXPECT_EQ(log_count(kReopenWarning), 1);
}

TEST_F(Maintenance, IndexThatCannotBeMadeAtAllGivesNone) {
  // A file where the user's folder should be: neither open can create the index folder.
  std::ofstream(root_ / "user") << "x";
  EXPECT_EQ(open_index(root_ / "user" / "index", replica_.all()), nullptr);
  EXPECT_EQ(log_count(kReopenWarning), 1);
  EXPECT_EQ(log_count("重建全文索引失败"), 0);
}

TEST_F(Maintenance, FailedRebuildAtOpenIsLoggedAndTheIndexStillServes) {
  ReadAllRows failing = []() -> CommandResult<std::vector<ReplicaRow>> {
    return std::unexpected(CommandError{"store.db", "数据库错误:disk I/O error"});
  };
  auto index = open_index(index_folder(), failing);
  ASSERT_TRUE(index);
  EXPECT_EQ(log_count("[WARN] 重建全文索引失败:数据库错误:disk I/O error"), 1);
  EXPECT_EQ(found(*index, "budget"), Ids{});
}

TEST_F(Maintenance, RebuildReplacesContentAndFailureKeepsTheLastCommit) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);

  ReadAllRows failing = []() -> CommandResult<std::vector<ReplicaRow>> {
    return std::unexpected(CommandError{"store.db", "数据库错误:gone"});
  };
  auto failed = rebuild_index(*index, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "store.db");
  EXPECT_EQ(failed.error().message, "数据库错误:gone");
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});

  replica_.rows.clear();
  ASSERT_TRUE(rebuild_index(*index, replica_.all()));
  EXPECT_EQ(found(*index, "budget"), Ids{});
}

TEST_F(Maintenance, RebuildHoldsTheWriterUntilItsCommit) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  std::atomic<bool> other_committed = false;
  std::jthread other;
  ReadAllRows slow_read = [&]() -> CommandResult<std::vector<ReplicaRow>> {
    other = std::jthread([&] {
      EXPECT_TRUE(index->upsert(std::vector<Doc>{{"note", "late", "late budget", ""}}));
      EXPECT_TRUE(index->commit());
      other_committed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other_committed);
    EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
    return replica_.all()();
  };
  ASSERT_TRUE(rebuild_index(*index, slow_read));
  other.join();
  EXPECT_EQ(found(*index, "budget"), (Ids{"note/late", "note/n1"}));
}

TEST_F(Maintenance, ReindexFollowsReplicaWrites) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);

  replica_.rows[{"note", "n2"}].body = "budget draft";
  replica_.add({"note", "n4", "Budget four", ""});
  reindex(index.get(), "note", {"n2", "n4"}, {}, replica_.one());
  EXPECT_EQ(found(*index, "budget"), (Ids{"note/n1", "note/n2", "note/n4"}));

  replica_.rows.erase({"note", "n4"});
  reindex(index.get(), "note", {"n4"}, {"n1"}, replica_.one());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n2"});

  const int reads = replica_.reads_one;
  reindex(index.get(), "http", {"GET /notes"}, {}, replica_.one());
  reindex(nullptr, "note", {"n1"}, {}, replica_.one());
  EXPECT_EQ(replica_.reads_one, reads);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n2"});
  EXPECT_EQ(log_count("WARN"), 0);
}

TEST_F(Maintenance, ReindexStopsAtTheFirstFailureWithoutCommitting) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  replica_.add({"note", "a", "budget a", ""});
  replica_.add({"note", "b", "budget b", ""});
  replica_.add({"note", "c", "budget c", ""});
  replica_.failing_ids = {"a"};

  reindex(index.get(), "note", {"a", "b", "c"}, {"n1"}, replica_.one());
  EXPECT_EQ(replica_.reads_one, 1);
  EXPECT_EQ(log_count("[WARN] 更新全文索引失败:数据库错误:disk I/O error"), 1);
  EXPECT_EQ(log_count("WARN"), 1);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
}

}  // namespace
}  // namespace ostrel::search
