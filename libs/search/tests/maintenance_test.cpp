/*
 * Opens, rebuilds and updates the full-text index against a replica kept in memory, and checks the
 * result through searches and the captured log. A new index is filled once through the read-all
 * callback; later changes to the replica stay invisible to searches until `reindex` or
 * `rebuild_index` carries them over. The replica counts its reads and can be made to fail, so the
 * tests can tell a reused index from a refilled one and see what a failure leaves behind. The last
 * test plays hundreds of random writes into one index and compares its answers with those of an
 * index filled in one go.
 */
#include "ostrel/search/maintenance.hpp"

#include "fixture.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <set>
#include <thread>

namespace ostrel::search {
namespace {

constexpr const char* kReopenWarning = "[ostrel_client_lib::offline][WARN] 全文索引打不开,删除后重建";

// A replica held in memory, read through the same callbacks the store side gives.
struct Replica {
  // Keyed by kind and id, so adding a row under a known key replaces it, and one id may exist
  // under several kinds.
  std::map<std::pair<std::string, std::string>, ReplicaRow> rows;
  int reads_all = 0;
  int reads_some = 0;
  // One of these ids among those requested fails the whole read, not just its own slot.
  std::set<std::string> failing_ids;

  // `std::move` is only a cast here: the row is emptied by the assignment, after the key has
  // copied its kind and id.
  void add(ReplicaRow row) { rows[{row.kind, row.id}] = std::move(row); }
  // The callback captures `this` and copies the rows when it is called, not when it is made, so
  // the replica must outlive it and later changes are seen.
  ReadAllRows all() {
    return [this]() -> CommandResult<std::vector<ReplicaRow>> {
      ++reads_all;
      std::vector<ReplicaRow> out;
      for (const auto& [key, row] : rows) out.push_back(row);
      return out;
    };
  }
  ReadRows some() {
    return [this](const std::string& kind,
                  std::span<const std::string> ids) -> CommandResult<std::vector<std::optional<ReplicaRow>>> {
      // Counted before the failure check, so a failed read counts too.
      ++reads_some;
      // The answer is parallel to `ids`: one slot per requested id in the same order, repeated ids
      // included, with an empty slot for a row that is gone.
      std::vector<std::optional<ReplicaRow>> out;
      for (const auto& id : ids) {
        if (failing_ids.contains(id)) return std::unexpected(CommandError{"store.db", "数据库错误:disk I/O error"});
        auto it = rows.find({kind, id});
        out.push_back(it == rows.end() ? std::nullopt : std::optional(it->second));
      }
      return out;
    };
  }
};

class Maintenance : public testing::TempFolder {
 protected:
  // The rows cover a match in the title (n1), a row without a body (n2) and a kind that must stay
  // unsearchable although its title and body both contain "budget".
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
  // Added without a reindex, so n3 would be found only if the second open read the replica again.
  // The read count staying at 1 and the missing hit both show that it does not.
  replica_.add({"note", "n3", "Later budget", ""});
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(replica_.reads_all, 1);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
}

TEST_F(Maintenance, BrokenIndexIsDeletedAndRebuiltWithOneWarning) {
  { ASSERT_TRUE(open_index(index_folder(), replica_.all())); }
  // Opening with `in | out` keeps the file's length and content, so only the first 100 bytes, the
  // SQLite header, are destroyed.
  std::fstream file(index_folder() / "index.db", std::ios::in | std::ios::out | std::ios::binary);
  file.write(std::string(100, '\x5a').data(), 100);
  file.close();
  // A file the index does not own: its absence afterwards shows that the whole folder is cleared,
  // not just index.db.
  std::ofstream(index_folder() / "stray-file") << "left by something else";

  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
  EXPECT_FALSE(std::filesystem::exists(index_folder() / "stray-file"));
  EXPECT_EQ(log_count(kReopenWarning), 1);
  // The reopen warning itself contains "WARN", so both counts being 1 means that no other warning
  // was logged.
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
  // The result is a null pointer, which `reindex` accepts, so a caller can go on without an index.
  EXPECT_EQ(open_index(root_ / "user" / "index", replica_.all()), nullptr);
  EXPECT_EQ(log_count(kReopenWarning), 1);
  // No index was ever opened, so the rebuild step and its own warning are not reached.
  EXPECT_EQ(log_count("重建全文索引失败"), 0);
}

TEST_F(Maintenance, FailedRebuildAtOpenIsLoggedAndTheIndexStillServes) {
  ReadAllRows failing = []() -> CommandResult<std::vector<ReplicaRow>> {
    return std::unexpected(CommandError{"store.db", "数据库错误:disk I/O error"});
  };
  // A failed fill costs the content, not the index: the caller gets an empty index that still
  // answers searches.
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
  // Had the failed rebuild left a pending removal of the old rows in the writer, this commit would
  // publish it and n1 would vanish.
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});

  // A replica with no rows must empty the index; a rebuild may not take zero rows for nothing to
  // do.
  replica_.rows.clear();
  ASSERT_TRUE(rebuild_index(*index, replica_.all()));
  EXPECT_EQ(found(*index, "budget"), Ids{});
}

TEST_F(Maintenance, RebuildHoldsTheWriterUntilItsCommit) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  std::atomic<bool> other_committed = false;
  // Declared after the index and the flag, so on an early return its destructor joins the thread
  // before what the thread uses is destroyed.
  std::jthread other;
  // Runs inside the rebuild, which already holds the writer. The other thread's upsert must
  // therefore wait, while a search still answers from the last commit. The rows returned here lack
  // "late", so an upsert let through early would be wiped by the rebuild; waiting puts it after.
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
  // The upsert may still be under way when the rebuild returns, so the search has to wait for the
  // thread to end.
  other.join();
  EXPECT_EQ(found(*index, "budget"), (Ids{"note/late", "note/n1"}));
}

TEST_F(Maintenance, ReindexFollowsReplicaWrites) {
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);

  replica_.rows[{"note", "n2"}].body = "budget draft";
  replica_.add({"note", "n4", "Budget four", ""});
  // One call carries a row the index already holds (n2, now matching through its body) and one it
  // has never seen (n4).
  reindex(index.get(), "note", Ids{"n2", "n4"}, {}, replica_.some());
  EXPECT_EQ(found(*index, "budget"), (Ids{"note/n1", "note/n2", "note/n4"}));

  replica_.rows.erase({"note", "n4"});
  // Two ways to remove: n4 is listed as written but its read comes back empty, while n1 is listed
  // as deleted and goes although the replica still has it.
  reindex(index.get(), "note", Ids{"n4"}, Ids{"n1"}, replica_.some());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n2"});

  const int reads = replica_.reads_some;
  reindex(index.get(), "http", Ids{"GET /notes"}, {}, replica_.some());
  reindex(nullptr, "note", Ids{"n1"}, {}, replica_.some());
  // Neither an unindexed kind nor a null index may cost a read of the replica.
  EXPECT_EQ(replica_.reads_some, reads);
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

  // The failure at "a" ends the call after one read and with one warning. Nothing is committed, so
  // even the requested deletion of n1 has no effect on searches.
  reindex(index.get(), "note", Ids{"a", "b", "c"}, Ids{"n1"}, replica_.some());
  EXPECT_EQ(replica_.reads_some, 1);
  EXPECT_EQ(log_count("[WARN] 更新全文索引失败:数据库错误:disk I/O error"), 1);
  EXPECT_EQ(log_count("WARN"), 1);
  EXPECT_EQ(found(*index, "budget"), Ids{"note/n1"});
}

TEST_F(Maintenance, IndexCutByAnEarlierTokenizerIsRefilledOnceAtOpen) {
  replica_.add({"note", "greek", "ΟΔΟΣ", std::nullopt});
  { ASSERT_TRUE(open_index(index_folder(), replica_.all())); }
  {
    // What an index of the lower-casing tokenizer records; its grams are not the folded ones.
    auto conn = sqlite::Connection::open(index_folder() / "index.db", 1000);
    ASSERT_TRUE(conn);
    // The enclosing block closes this connection before the index is opened again.
    ASSERT_TRUE(conn->run("PRAGMA user_version = 1"));
  }
  // Written without a reindex, so it can be found only if the next open refills the index from the
  // replica.
  replica_.add({"note", "later", "οδος", std::nullopt});
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  EXPECT_EQ(replica_.reads_all, 2);
  EXPECT_EQ(found(*index, "Οδος"), (Ids{"note/greek", "note/later"}));
  // Without this, the assignment below would open the folder while the old index still had it
  // open, since the right side is evaluated first.
  index.reset();

  index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);
  // The refill must also record the current tokenizer, or every open would read the whole replica
  // again.
  EXPECT_FALSE(index->needs_rebuild());
  EXPECT_EQ(replica_.reads_all, 2);
  EXPECT_EQ(log_count("WARN"), 0);
}

// One hit as a comparable value: equal answers have equal fields and scores.
using Answer = std::vector<std::tuple<float, std::string, std::string, std::string, std::string>>;

Answer answer(const IndexSearcher& index, const std::string& query) {
  // The replica of the test below has at most 450 rows (3 kinds, ids i0 to i149), so this limit
  // never cuts an answer short.
  auto hits = index.search(query, 10'000);
  EXPECT_TRUE(hits) << query;
  Answer out;
  // The negated score comes first in the tuple, so the ascending sort puts the best hit in front.
  for (const auto& h : hits.value_or(std::vector<Hit>{})) out.emplace_back(-h.score, h.kind, h.id, h.title, h.snippet);
  std::sort(out.begin(), out.end());  // ties may come in either index order
  return out;
}

// Updates applied one write at a time leave the index answering exactly as one rebuilt
// from the final replica: same hits, same snippets, same scores.
TEST_F(Maintenance, IncrementalUpdatesAnswerAsARebuildDoes) {
  // Many words differ only in case or in the form of a sigma, so different texts share grams. The
  // last literal is split because the hex escape would otherwise take the following "b" as another
  // digit.
  const std::vector<std::string> words = {"Budget",
                                          "budget",
                                          "会议",
                                          "纪要",
                                          "ΟΔΟΣ",
                                          "οδος",
                                          "Straße",
                                          "roadmap",
                                          "Q3",
                                          "a",
                                          "ab",
                                          "x-ray",
                                          "İstanbul",
                                          "naïve",
                                          "σ",
                                          "ÄrgerBAD\xFF"
                                          "byte"};
  // A fixed seed with plain `%` gives the same writes everywhere; the standard distributions may
  // differ between libraries.
  std::mt19937 random(7);
  auto pick = [&] { return words[random() % words.size()]; };
  auto text = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + pick();
    return out;
  };
  const std::vector<std::string> kinds = {"note", "folder", "http"};
  replica_.rows.clear();
  auto index = open_index(index_folder(), replica_.all());
  ASSERT_TRUE(index);

  // Each write reindexes what it wrote, as the replica commands do.
  for (int write = 0; write < 400; ++write) {
    const auto& kind = kinds[random() % kinds.size()];
    // With 3 kinds and 120 ids there are 360 possible rows for 400 writes, so many writes hit a
    // row that was written before.
    const Ids id{"i" + std::to_string(random() % 120)};
    // The default branch takes both 4 and 5, a third of the writes.
    switch (random() % 6) {
      case 0:  // deleted
        replica_.rows.erase({kind, id[0]});
        // The row may never have existed; deleting an id unknown to the index must be harmless.
        reindex(index.get(), kind, {}, id, replica_.some());
        break;
      case 1:  // gone by the time the index reads it
        replica_.rows.erase({kind, id[0]});
        reindex(index.get(), kind, id, {}, replica_.some());
        break;
      case 2:  // stored again unchanged
        // A missing row is first created, which makes this an insertion; otherwise the index is
        // handed the content it already holds.
        if (!replica_.rows.contains({kind, id[0]})) replica_.add({kind, id[0], text(2), std::nullopt});
        reindex(index.get(), kind, id, {}, replica_.some());
        break;
      case 3:  // a body fetched for the title it has
        if (auto it = replica_.rows.find({kind, id[0]}); it != replica_.rows.end()) {
          it->second.body = text(6);
          reindex(index.get(), kind, id, {}, replica_.some());
        }
        break;
      default:  // a new title, and a body every other time
        // Braced arguments are evaluated left to right, so the title draws its random numbers
        // before the body and the sequence stays reproducible.
        replica_.add({kind, id[0], text(1 + static_cast<int>(random() % 3)),
                      random() % 2 ? std::optional(text(8)) : std::nullopt});
        reindex(index.get(), kind, id, {}, replica_.some());
    }
  }
  // Then lists written at once, each mixing rows new to the index, changed ones,
  // unchanged ones and one id given twice, reindexed in one call per kind.
  for (int write = 0; write < 60; ++write) {
    const auto& kind = kinds[random() % kinds.size()];
    Ids ids;
    for (int n = 0; n < 6; ++n) {
      // Ids i120 to i149 were out of reach in the first loop, so these lists bring in new rows.
      ids.push_back("i" + std::to_string(random() % 150));
      auto it = replica_.rows.find({kind, ids.back()});
      // The id is already in the list, so about a third of the existing rows are reindexed
      // unchanged.
      if (it != replica_.rows.end() && random() % 3 == 0) continue;
      std::optional<std::string> body = it != replica_.rows.end() ? it->second.body : std::nullopt;
      replica_.add({kind, ids.back(), text(1 + static_cast<int>(random() % 3)), body});
    }
    // The reader returns this row twice in one call; indexing it twice would change hits or
    // scores.
    ids.push_back(ids.front());
    reindex(index.get(), kind, ids, {}, replica_.some());
  }
  // A failed reindex shows up as a warning in the log, so this covers all the calls above.
  EXPECT_EQ(log_count("WARN"), 0);

  auto rebuilt_folder = root_ / "rebuilt";
  auto rebuilt = open_index(rebuilt_folder, replica_.all());
  ASSERT_TRUE(rebuilt);
  std::vector<std::string> queries = words;
  for (const auto& w : words) queries.push_back(w + " " + pick());
  for (const auto* q : {"b", "u", "会", "Σ", "ss", "i̇", "-"}) queries.emplace_back(q);
  std::size_t hits = 0;
  for (const auto& q : queries) {
    auto expected = answer(*rebuilt, q);
    // Scores are compared exactly, so statistics left over from replaced or deleted rows would
    // show even where the hits agree.
    EXPECT_EQ(answer(*index, q), expected) << q;
    hits += expected.size();
  }
  // Two empty indexes would agree on every query; this makes sure real hits were compared.
  EXPECT_GT(hits, 100u);
}

}  // namespace
}  // namespace ostrel::search
