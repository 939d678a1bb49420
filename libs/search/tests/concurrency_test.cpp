#include "fixture.hpp"
#include "ostrel/search/index_searcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::search {
namespace {

class Concurrency : public testing::TempFolder {};

// Each batch of ten "batch" documents is committed whole; each "ghost" document is
// upserted and removed again before any commit, so no search may ever see one.
TEST_F(Concurrency, SearchesDuringAnUpsertLoopSeeOnlyWholeCommits) {
  auto opened = IndexSearcher::open(index_folder());
  ASSERT_TRUE(opened);
  auto& index = **opened;
  constexpr int kBatches = 60;
  constexpr int kBatchSize = 10;
  std::atomic<bool> done = false;
  std::atomic<int> searches = 0;

  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::size_t last = 0;
      while (!done) {
        auto ghosts = index.search("ghost", 1000);
        ASSERT_TRUE(ghosts) << ghosts.error().display();
        EXPECT_TRUE(ghosts->empty());
        auto batches = index.search("batch", 1000);
        ASSERT_TRUE(batches) << batches.error().display();
        EXPECT_EQ(batches->size() % kBatchSize, 0u);
        EXPECT_GE(batches->size(), last);
        last = batches->size();
        ++searches;
      }
    });
  }

  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatchSize; ++i) {
      const auto id = std::to_string(b) + "-" + std::to_string(i);
      ASSERT_TRUE(index.upsert(std::vector<Doc>{{"note", id, "batch " + id, std::string(300, 'x')}}));
      ASSERT_TRUE(index.upsert(std::vector<Doc>{{"note", "ghost-" + id, "ghost", ""}}));
      ASSERT_TRUE(index.remove("note", "ghost-" + id));
    }
    ASSERT_TRUE(index.commit());
  }
  // Let the readers search the final state a few more times.
  const int before = searches;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (searches < before + 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  readers.clear();

  auto all = index.search("batch", 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kBatches * kBatchSize));
  EXPECT_GE(searches, before + 8);
}

}  // namespace
}  // namespace ostrel::search
