// A private folder per test, removed afterwards, a log file to read back, and what a
// search finds as sorted "kind/id" texts.
#pragma once

#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/search/index_searcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::search::testing {

// Base for tests that need files on disk. A subclass with its own SetUp must call this one first,
// since root_ is empty until then.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep tests running in parallel apart; the
    // remove_all below clears what an earlier run with the same id may have left.
    root_ = std::filesystem::temp_directory_path() /
            ("ostrel-search-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Logging is pointed away from test.log before the folder that holds it is deleted.
    log::Config quiet;
    quiet.to_stdout = false;
    ASSERT_TRUE(log::init(quiet));
    std::filesystem::remove_all(root_);
  }

  // Only the path: the folder is not created here, so a test can put something else in its place.
  std::filesystem::path index_folder() const { return root_ / "index"; }

  void capture_log() {
    log::Config c;
    c.to_stdout = false;
    c.file = root_ / "test.log";
    c.max_file_bytes = 1'000'000;
    ASSERT_TRUE(log::init(c));
  }
  std::string log_text() const {
    auto text = fs::read_file(root_ / "test.log");
    return text ? *text : std::string();
  }
  int log_count(const std::string& needle) const {
    const auto text = log_text();
    int n = 0;
    // Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The needle must not be
    // empty, or the search would never advance.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
  }

  static std::vector<std::string> found(const IndexSearcher& index, const std::string& query, std::size_t limit = 100) {
    auto hits = index.search(query, limit);
    EXPECT_TRUE(hits) << query << ": " << (hits ? "" : hits.error().display());
    std::vector<std::string> keys;
    if (hits)
      for (const auto& h : *hits) keys.push_back(h.kind + "/" + h.id);
    // Sorted so that tests can compare the keys without depending on the ranking.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::filesystem::path root_;
};

}  // namespace ostrel::search::testing
