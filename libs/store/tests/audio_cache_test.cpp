/*
 * Tests the store's audio cache table: which rows an eviction picks and in what order, how get,
 * put and remove change a row, and how totals behave near the top of the 64-bit range. The fixture
 * opens a fresh database for each test, and its helpers set creation and access times by hand, so
 * the order never depends on the clock.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::store {
namespace {

using testing::TempDir;

struct AudioCacheTest : ::testing::Test {
  TempDir dir;
  // Declared after dir, so the store is destroyed before the directory that holds its file.
  std::shared_ptr<Store> store = *Store::open(dir.path / "users" / "u1" / "replica.db");

  // Rows registered at `created`, then last accessed at `access`.
  void put(const std::string& id, std::uint64_t size, std::int64_t created, std::int64_t access) {
    ASSERT_TRUE(store->audio_cache_put(id, "/audio/" + id + ".mp3", size, created));
    if (access != created) {
      ASSERT_TRUE(store->audio_cache_get(id, access));
    }
  }
  std::vector<std::string> evict(std::uint64_t limit, std::optional<std::string> spare = std::nullopt) {
    auto rows = store->audio_cache_evict(limit, spare);
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r.file_id);
    return ids;
  }
};

// All rows together hold 40 bytes. A limit of 15 takes a (30 left), b (20) and d (10), then stops.
// At limit 0 the total reaches 0 with c, so z stays; with b spared the total never falls below 10,
// and z is taken too.
TEST_F(AudioCacheTest, EvictionOrder) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::string> spare;
    std::vector<std::string> evicted;
  };
  // a: 10 bytes, accessed 1; b: 10, accessed 2; c: 10, accessed 3 (created 0);
  // d: 10, accessed 2 but created after b; z: 0 bytes, accessed 9.
  const Case cases[] = {
      {"at the limit", 40, std::nullopt, {}},
      {"one over", 35, std::nullopt, {"a"}},
      {"least recent first, older first on a tie", 15, std::nullopt, {"a", "b", "d"}},
      {"everything with a size", 0, std::nullopt, {"a", "b", "d", "c"}},
      {"protected row stays, the total stays above", 0, "b", {"a", "d", "c", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each starts by emptying the table.
    ASSERT_TRUE(store->conn()->run("DELETE FROM audio_cache"));
    put("a", 10, 0, 1);
    put("b", 10, 0, 2);
    put("c", 10, 0, 3);
    put("d", 10, 1, 2);
    put("z", 0, 9, 9);
    EXPECT_EQ(evict(c.limit, c.spare), c.evicted);
    // With b spared only its 10 bytes are left. In the other cases each evicted row had 10 bytes:
    // three evicted leave 40 - 30 = 10.
    std::uint64_t left = c.spare ? 10 : 40 - 10 * c.evicted.size();
    EXPECT_EQ(*store->audio_cache_total(), left);
  }
}

TEST_F(AudioCacheTest, GetPutAndRemove) {
  EXPECT_FALSE(*store->audio_cache_get("missing", 5));
  EXPECT_EQ(*store->audio_cache_total(), 0u);
  EXPECT_TRUE(store->audio_cache_remove("missing"));

  put("x", 100, 10, 10);
  put("y", 100, 11, 11);
  auto hit = *store->audio_cache_get("x", 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (CachedAudio{"x", "/audio/x.mp3", 100, 10, 20}));
  // 200 bytes are over the limit of 150; without y, 100 remain.
  EXPECT_EQ(evict(150), std::vector<std::string>{"y"});  // x was used more recently

  ASSERT_TRUE(store->audio_cache_put("x", "/audio/x2.mp3", 300, 30));
  // A second put replaces path and size but keeps the creation time 10; the access time 31 comes
  // from this get.
  EXPECT_EQ(**store->audio_cache_get("x", 31), (CachedAudio{"x", "/audio/x2.mp3", 300, 10, 31}));
  ASSERT_TRUE(store->audio_cache_remove("x"));
  EXPECT_EQ(*store->audio_cache_total(), 0u);
}

// Sizes near the top of the unsigned range: SQL's SUM would overflow here.
TEST_F(AudioCacheTest, TotalsSaturateInsteadOfOverflowing) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // max / 2 + 10 is 2^63 + 9, already beyond a signed 64-bit integer; two of them pass the
  // unsigned maximum by 19.
  put("huge1", max / 2 + 10, 1, 1);
  put("huge2", max / 2 + 10, 2, 2);
  put("small", 5, 3, 3);
  EXPECT_EQ(*store->audio_cache_total(), max);
  // The saturated total is still one above the limit, so eviction starts, and dropping huge1 is
  // enough.
  EXPECT_EQ(evict(max - 1), std::vector<std::string>{"huge1"});
  EXPECT_EQ(*store->audio_cache_total(), max / 2 + 15);
}

}  // namespace
}  // namespace ostrel::store
