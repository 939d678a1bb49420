/*
 * Tests the search commands against a real index in a temporary folder, plus the codes and texts
 * that search errors turn into. The fixture builds its index through search_rebuild, so each of
 * its tests also depends on a rebuild that works.
 */
#include "ostrel/search/commands.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::search {
namespace {

class Commands : public testing::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // The word "plans" is in 150 note titles and the folder's body, which makes 151 indexed
    // matches, enough to reach both the default limit of 20 and the cap of 100.
    for (int i = 0; i < 150; ++i)
      rows_.push_back({"note", "n" + std::to_string(i), "Note " + std::to_string(i) + " about plans", std::nullopt});
    rows_.push_back({"http", "GET /plans", "plans", "{}"});
    rows_.push_back({"folder", "f1", "", "untitled folder with plans"});
    auto opened = IndexSearcher::open(index_folder());
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
    ASSERT_TRUE(search_rebuild(index_.get(), all()));
  }
  ReadAllRows all() {
    // Returns a copy of rows_, because a rebuild moves the fields out of the rows it gets and the
    // tests still read them afterwards.
    return [this]() -> CommandResult<std::vector<ReplicaRow>> { return rows_; };
  }
  std::size_t count(std::string_view query, std::optional<std::uint64_t> limit) {
    auto r = search_query(index_.get(), query, limit);
    EXPECT_TRUE(r);
    return r ? r->size() : 0;
  }
  std::vector<ReplicaRow> rows_;
  std::unique_ptr<IndexSearcher> index_;
};

TEST_F(Commands, LimitDefaultsToTwentyAndCapsAtOneHundred) {
  EXPECT_EQ(count("plans", std::nullopt), 20u);
  EXPECT_EQ(count("plans", 500), 100u);
  EXPECT_EQ(count("plans", 0), 0u);
  EXPECT_EQ(count("plans", 1), 1u);
  EXPECT_EQ(count("  ", std::nullopt), 0u);
}

TEST_F(Commands, RebuiltIndexFindsEveryTitledRowButHttp) {
  for (const auto& row : rows_) {
    // A limit of 100 is enough for each note to appear: the widest note title, "Note 1 about
    // plans", matches the 69 notes with a 1 in their number.
    auto hits = search_query(index_.get(), row.title, 100);
    ASSERT_TRUE(hits);
    bool present = false;
    for (const auto& hit : *hits) {
      EXPECT_NE(hit.kind, "http");
      present = present || (hit.kind == row.kind && hit.id == row.id);
    }
    // An empty title makes an empty query, which finds nothing, so the folder row cannot be looked
    // up this way.
    if (row.kind != "http" && !row.title.empty()) {
      EXPECT_TRUE(present) << row.title;
    }
  }
}

TEST_F(Commands, WithoutASearcherNothingIsFoundOrRebuilt) {
  EXPECT_EQ(search_query(nullptr, "plans", std::nullopt)->size(), 0u);
  EXPECT_EQ(search_rebuild(nullptr, all()), json::Value(nullptr));
}

TEST_F(Commands, RebuildPassesTheStoreErrorOn) {
  ReadAllRows failing = []() -> CommandResult<std::vector<ReplicaRow>> {
    return std::unexpected(CommandError{"store.db", "数据库错误:locked"});
  };
  auto r = search_rebuild(index_.get(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "store.db");
  EXPECT_EQ(r.error().message, "数据库错误:locked");
}

TEST(SearchErrors, ConvertToCommandErrors) {
  auto io = SearchError::io(IoError::from_errno(ENOTDIR)).to_command_error();
  EXPECT_EQ(io.code, "search.io");
  EXPECT_EQ(io.message, "索引目录读写失败:Not a directory (os error 20)");
  auto index = SearchError::index("database is locked").to_command_error();
  EXPECT_EQ(index.code, "search.index");
  EXPECT_EQ(index.message, "索引错误:database is locked");
}

}  // namespace
}  // namespace ostrel::search
