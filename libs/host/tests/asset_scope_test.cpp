#include "ostrel/host/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;

class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("asset-scope-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    for (auto dir : {"data/recordings/r1", "data/users/u1/audio", "data/users/u1/other", "outside"})
      stdfs::create_directories(root_ / dir);
    for (auto file : {"data/recordings/r1/mic.wav", "data/users/u1/audio/f.mp3", "data/users/u1/other/x",
                      "data/ostrel.db", "outside/secret"})
      std::ofstream(root_ / file) << "x";
    stdfs::create_symlink(root_ / "outside/secret", root_ / "data/recordings/r1/link");
    scope_ = AssetScope({root_ / "data/recordings", root_ / "data/users/*/audio"});
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path root_;
  AssetScope scope_;
};

TEST_F(Scope, FilesInsideTheRootsResolve) {
  EXPECT_TRUE(scope_.resolve(root_ / "data/recordings/r1/mic.wav"));
  EXPECT_TRUE(scope_.resolve(root_ / "data/users/u1/audio/f.mp3"));
}

TEST_F(Scope, EverythingElseIsRefused) {
  for (auto p : {root_ / "data/ostrel.db", root_ / "data/users/u1/other/x", root_ / "outside/secret",
                 root_ / "data/recordings/r1/../../ostrel.db", root_ / "data/recordings/r1/link",
                 root_ / "data/recordings/r1", root_ / "data/recordings/missing.wav", stdfs::path("relative/x")})
    EXPECT_FALSE(scope_.resolve(p)) << p;
}

TEST(Range, Parsing) {
  using R = std::optional<ByteRange>;
  struct Case {
    std::string_view header;
    std::uint64_t size;
    std::optional<R> expected;  // outer none: unsatisfiable
  } cases[] = {
      {"", 100, R{}},
      {"bytes=0-", 100, R{ByteRange{0, 99}}},
      {"bytes=10-19", 100, R{ByteRange{10, 19}}},
      {"bytes=90-200", 100, R{ByteRange{90, 99}}},
      {"bytes=-30", 100, R{ByteRange{70, 99}}},
      {"bytes=-300", 100, R{ByteRange{0, 99}}},
      {"bytes=100-", 100, std::nullopt},
      {"bytes=-0", 100, std::nullopt},
      {"bytes=5-1", 100, R{}},
      {"bytes=0-1,5-6", 100, R{}},
      {"items=0-1", 100, R{}},
      {"bytes=x-", 100, R{}},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    if (!c.expected) {
      EXPECT_FALSE(r) << c.header;
      continue;
    }
    ASSERT_TRUE(r) << c.header;
    ASSERT_EQ(r->has_value(), c.expected->has_value()) << c.header;
    if (*r) {
      EXPECT_EQ((*r)->first, (**c.expected).first) << c.header;
      EXPECT_EQ((*r)->last, (**c.expected).last) << c.header;
    }
  }
}

}  // namespace
}  // namespace ostrel::host
