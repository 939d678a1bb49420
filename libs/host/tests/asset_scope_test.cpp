/*
 * Tests which file paths a pattern scope admits under a data folder, and how the raw request path
 * and the byte range header are parsed. The fixture builds a real tree with symlinks in both
 * directions, so the answers come from the file system itself. Scope tests call resolve() for the
 * bare check or open() for the check, the file and a cause on refusal. One test puts links in
 * place between resolve() and the later open, since a path admitted earlier may no longer mean the
 * same file. The last two tests are plain tables and touch no files.
 */
#include "ostrel/host/asset_scope.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;

class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's tree. Tests
    // within one process share the name, so whatever is left under it is removed before the tree
    // is built.
    root_ = stdfs::temp_directory_path() / ("asset-scope-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    // `users/a/b/audio` lies one folder deeper than `users/u1/audio`, so it shows that `*` stands
    // for a single path component.
    for (auto dir : {"data/recordings/r1", "data/users/u1/audio/sub", "data/users/u1/other", "data/users/a/b/audio",
                     "outside", "big/recordings"})
      stdfs::create_directories(root_ / dir);
    for (auto file : {"data/recordings/r1/mic.wav", "data/users/u1/audio/f.mp3", "data/users/u1/audio/sub/g.mp3",
                      "data/users/u1/other/x", "data/users/a/b/audio/deep.mp3", "data/ostrel.db", "outside/secret",
                      "big/recordings/moved.wav"})
      std::ofstream(root_ / file) << "x";
    // The two links cross the border in opposite directions: `link` lies inside and leads out,
    // `into-recordings` lies outside and leads in. The first must be refused and the second
    // admitted, so the target decides, not the place of the link.
    stdfs::create_symlink(root_ / "outside/secret", root_ / "data/recordings/r1/link");
    stdfs::create_symlink(root_ / "data/recordings/r1/mic.wav", root_ / "outside/into-recordings");
    scope_ = AssetScope({"$APPDATA/recordings/**", "$APPDATA/users/*/audio/**"}, root_ / "data");
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path root_;
  AssetScope scope_;
};

TEST_F(Scope, FilesInsideThePatternsResolve) {
  for (auto p : {"data/recordings/r1/mic.wav", "data/users/u1/audio/f.mp3", "data/users/u1/audio/sub/g.mp3",
                 "data/users/u1/../u1/audio/f.mp3", "outside/into-recordings"})
    EXPECT_TRUE(scope_.resolve(root_ / p)) << p;
}

TEST_F(Scope, EverythingElseIsRefused) {
  // These refusals differ in kind. `r1/../../ostrel.db` starts inside a pattern but comes out at
  // `data/ostrel.db`, the bare `r1` is a folder, and a relative path is refused outright.
  for (auto p :
       {root_ / "data/ostrel.db", root_ / "data/users/u1/other/x", root_ / "outside/secret",
        root_ / "data/recordings/r1/../../ostrel.db", root_ / "data/recordings/r1/link", root_ / "data/recordings/r1",
        root_ / "data/recordings/missing.wav", root_ / "data/users/a/b/audio/deep.mp3", stdfs::path("relative/x")})
    EXPECT_FALSE(scope_.resolve(p)) << p;
}

TEST_F(Scope, ASymlinkedFolderIsComparedByWhereItLies) {
  // Both sides are canonicalised: a recordings folder moved elsewhere and linked back
  // still serves its files, and nothing beside them.
  stdfs::rename(root_ / "data/recordings", root_ / "data/recordings-old");
  // The scope was built in SetUp, while `data/recordings` was still a plain folder, so the
  // pattern's folder has to be followed at the time of the check for `moved.wav` to match.
  stdfs::create_directory_symlink(root_ / "big/recordings", root_ / "data/recordings");
  EXPECT_TRUE(scope_.resolve(root_ / "data/recordings/moved.wav"));
  EXPECT_FALSE(scope_.resolve(root_ / "data/recordings/../outside/secret"));
}

TEST_F(Scope, EachRefusalHasItsCause) {
  using Cause = AssetRefusal::Cause;
  ::mkfifo((root_ / "data/recordings/r1/pipe").c_str(), 0600);
  // A path that goes on below a plain file, such as `mic.wav/inside`, counts as missing. The pipe
  // has no writer, and a plain blocking open for reading would hang on it, so it must be turned
  // down without waiting.
  const std::pair<stdfs::path, Cause> cases[] = {
      {"relative/x", Cause::BadPath},
      {root_ / "data/recordings/missing.wav", Cause::Missing},
      {root_ / "data/recordings/r1/mic.wav/inside", Cause::Missing},
      {root_ / "data/recordings/r1", Cause::NotAFile},
      {root_ / "data/recordings/r1/pipe", Cause::NotAFile},
      {root_ / "data/ostrel.db", Cause::Outside},
      {root_ / "data/recordings/r1/link", Cause::Outside},
  };
  for (const auto& [path, cause] : cases) {
    auto opened = scope_.open(path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().cause, cause) << path << ": " << opened.error().text;
  }
  auto opened = scope_.open(root_ / "outside/into-recordings");
  ASSERT_TRUE(opened) << opened.error().text;
  // The opened file reports the canonical target, not the link that was asked for.
  EXPECT_EQ(opened->path(), stdfs::canonical(root_ / "data/recordings/r1/mic.wav"));
  EXPECT_EQ(opened->size(), 1u);
}

// What the check admitted is what opens: a link put in place of the file, or of a
// folder on its way, after the check is refused rather than followed.
TEST_F(Scope, ALinkSwappedInBetweenTheCheckAndTheOpenIsRefused) {
  const auto file = scope_.resolve(root_ / "data/recordings/r1/mic.wav");
  ASSERT_TRUE(file);
  stdfs::rename(*file, root_ / "data/recordings/r1/moved.wav");
  stdfs::create_symlink(root_ / "outside/secret", *file);
  auto opened = fs::open_no_follow(*file);
  ASSERT_FALSE(opened) << "the link was followed";
  // A link in the last place gives ELOOP, while one standing for a folder on the way gives
  // ENOTDIR, as the second half expects.
  EXPECT_EQ(opened.error().code, ELOOP);

  const auto deep = scope_.resolve(root_ / "data/users/u1/audio/sub/g.mp3");
  ASSERT_TRUE(deep);
  stdfs::rename(root_ / "data/users/u1/audio/sub", root_ / "data/users/u1/audio/sub-moved");
  stdfs::create_directories(root_ / "outside/sub");
  std::ofstream(root_ / "outside/sub/g.mp3") << "not ours";
  stdfs::create_directory_symlink(root_ / "outside/sub", root_ / "data/users/u1/audio/sub");
  opened = fs::open_no_follow(*deep);
  ASSERT_FALSE(opened) << "the linked folder was entered";
  EXPECT_EQ(opened.error().code, ENOTDIR);
  // open() runs the check afresh, so it sees the new link and reports where it leads instead of
  // failing at the open.
  EXPECT_EQ(scope_.open(root_ / "data/users/u1/audio/sub/g.mp3").error().cause, AssetRefusal::Cause::Outside);
}

TEST(AssetPath, DecodedOnceWithNulAndBadEscapesRefused) {
  // Decoding happens once: `%252e` becomes the text `%2e`, not a dot. `%2e%2e` does become `..`,
  // which is left in the path here. The raw NUL case needs its explicit length of 6, or the view
  // would end at the NUL.
  struct Case {
    std::string_view raw;
    std::optional<std::string_view> path;
  } cases[] = {
      {"/home/u/rec/a%20b.wav", "/home/u/rec/a b.wav"},
      {"/home/u/%E5%BD%95%E9%9F%B3.wav", "/home/u/录音.wav"},
      {"/r/%2e%2e/x", "/r/../x"},
      {"/r/%252e%252e/x", "/r/%2e%2e/x"},
      {"/r/a%00.wav", std::nullopt},
      {"/r/a%0", std::nullopt},
      {"/r/a%zz", std::nullopt},
      {std::string_view("/r/a\0b", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode_asset_path(c.raw);
    if (!c.path) {
      EXPECT_FALSE(decoded) << c.raw;
      continue;
    }
    ASSERT_TRUE(decoded) << c.raw;
    EXPECT_EQ(decoded->string(), *c.path);
  }
}

TEST(Range, Parsing) {
  using R = std::optional<ByteRange>;
  // Expected answers have three levels: outer none, a present but empty range for a header that is
  // ignored, and a range whose ends are both inclusive. Of 100 bytes, `-30` gives 100 - 30 = 70 to
  // 99, `90-200` is cut to 99, and `100-` starts past the last byte.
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
