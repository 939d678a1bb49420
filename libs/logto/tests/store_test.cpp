// The token file store on real files: modes, the temporary file, and what fails.
#include "ostrel/logto/store.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::logto {
namespace {

namespace stdfs = std::filesystem;

// Returns the permission bits together with setuid, setgid and sticky; the mask drops the file
// type that `st_mode` also carries. `stat` follows links, so a link reports its target's mode.
unsigned mode_of(const stdfs::path& p) {
  // Zeroed first because the result of `stat` is not checked: a path that does not exist then
  // gives mode 0, which matches none of the modes expected below.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  // Puts a file in place without going through the store. The stream is a temporary that closes at
  // the end of its statement, so the text is on file before the mode is set. The explicit 0600
  // makes the mode independent of the umask; tests that want another mode change it afterwards.
  void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), 0600);
  }
  // Declared first because members are initialised in order: both paths are built from `dir`, and
  // `store` from `file`.
  ostrel::testing::TempDir dir;
  stdfs::path file = dir.path / "data" / "auth" / "logto.json";
  stdfs::path tmp = dir.path / "data" / "auth" / "logto.tmp";
  FileStore store{file};
};

TEST_F(StoreTest, TheFirstSaveMakesAPrivateFolderAndFile) {
  // `load` wraps an optional in a result: one `*` takes the result, and an empty optional inside
  // means there is no file yet, which is not an error. The second `*` further down takes the text
  // itself.
  EXPECT_EQ(*store.load(), std::nullopt);
  EXPECT_FALSE(stdfs::exists(file.parent_path())) << "loading creates nothing";
  ASSERT_TRUE(store.save("one"));
  EXPECT_EQ(**store.load(), "one");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(store.temporary_path(), tmp);
  EXPECT_FALSE(stdfs::exists(tmp));
}

TEST_F(StoreTest, AnOpenFolderAndALeftOverTemporaryAreMadePrivate) {
  // Longer than the "new" saved below, so a save that wrote over this file without emptying it
  // would leave a tail that the later load shows.
  write(tmp, "a longer text left over by a crash");
  ::chmod(file.parent_path().c_str(), 0755);
  ::chmod(tmp.c_str(), 0644);
  EXPECT_EQ(*store.load(), std::nullopt) << "a temporary does not count as the file";
  ASSERT_TRUE(store.save("new"));
  EXPECT_EQ(**store.load(), "new");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(stdfs::exists(tmp));
}

TEST_F(StoreTest, ClearRemovesTheFileAndAnyTemporary) {
  ASSERT_TRUE(store.save("x"));
  // Only a save that was cut short leaves this behind, since a finished one has no temporary; it
  // is written by hand to stand for that.
  write(tmp, "tokens of an unfinished save");
  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_FALSE(stdfs::exists(tmp));
  EXPECT_TRUE(store.clear()) << "already gone is success";
  EXPECT_TRUE(stdfs::is_directory(file.parent_path())) << "the folder stays";
}

TEST_F(StoreTest, FailuresAreStorageErrorsAndLeaveTheOldContent) {
  // A folder where the file should be: reading fails, and so does replacing it.
  stdfs::create_directories(file / "inside");
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code(), "storage");
  EXPECT_TRUE(loaded.error().message().starts_with("存储错误:")) << loaded.error().message();
  // The text can go to the temporary, but a plain file cannot be renamed over a folder, so the
  // failure comes after the temporary exists and its removal is tested too.
  auto saved = store.save("x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), "storage");
  EXPECT_FALSE(stdfs::exists(tmp)) << "a failed save removes its temporary";
  EXPECT_TRUE(stdfs::is_directory(file / "inside"));
  // Clearing fails as well: the path is a folder, and `inside` keeps it from being empty.
  EXPECT_FALSE(store.clear());

  // A file where the folder should be.
  FileStore blocked(dir.path / "plain" / "auth" / "logto.json");
  // Makes `plain` a real folder and `auth` a regular file in it, so no folder can be made at that
  // path and nothing can be created beneath it.
  write(dir.path / "plain" / "auth", "not a folder");
  EXPECT_EQ(blocked.save("x").error().code(), "storage");
  EXPECT_EQ(*fs::read_file(dir.path / "plain" / "auth"), "not a folder");
}

TEST_F(StoreTest, TextThatIsNotUtf8IsAStorageError) {
  // The byte 0xFF occurs nowhere in valid UTF-8. The file must come through the failed load
  // unchanged, which the last check compares byte for byte.
  write(file, "{\"tokens\":\xff}");
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "存储错误:stream did not contain valid UTF-8");
  EXPECT_EQ(*fs::read_file(file), "{\"tokens\":\xff}");
}

// Whatever was planted in the folder, nothing outside it is written, moved or chmodded.
TEST_F(StoreTest, PlantedLinksAreNeverFollowed) {
  const auto outside = dir.path / "outside";
  write(outside / "victim", "someone else's file");
  ::chmod((outside / "victim").c_str(), 0644);
  stdfs::create_directories(file.parent_path());
  // The link sits exactly where `save` puts its temporary. Opening it by following the link would
  // put the tokens into `victim`, and setting the mode through it would turn 0644 into 0600; both
  // are checked below.
  stdfs::create_symlink(outside / "victim", tmp);
  ASSERT_TRUE(store.save("tokens"));
  EXPECT_EQ(*fs::read_file(outside / "victim"), "someone else's file");
  EXPECT_EQ(mode_of(outside / "victim"), 0644u);
  // Had the link itself been renamed into place, the token file would now be a link to `victim`.
  EXPECT_FALSE(stdfs::is_symlink(file));
  EXPECT_EQ(**store.load(), "tokens");

  // Here the folder is the link rather than the file. The 0755 set on `outside` differs from the
  // 0700 a save gives its folder, so a mode change made through the link would show.
  FileStore linked(dir.path / "linked" / "auth" / "logto.json");
  stdfs::create_directories(dir.path / "linked");
  stdfs::create_directory_symlink(outside, dir.path / "linked" / "auth");
  ::chmod(outside.c_str(), 0755);
  EXPECT_EQ(linked.save("tokens").error().code(), "storage");
  EXPECT_FALSE(linked.load()) << "a token file behind a linked folder is not read";
  EXPECT_FALSE(stdfs::exists(outside / "logto.json"));
  EXPECT_FALSE(stdfs::exists(outside / "logto.tmp"));
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(stdfs::directory_iterator(outside)->path(), outside / "victim");
}

TEST_F(StoreTest, AFileOthersMayReadOrOwnIsNotLoadedAndStays) {
  // Each row breaks one condition and keeps the others at their accepted values: mode 0600, owned
  // by the current user, folder at 0700. A refusal therefore points to that one condition.
  struct Case {
    const char* what;
    unsigned file_mode;
    uid_t owner;
    unsigned folder_mode;
  };
  for (const auto& c : std::vector<Case>{{"readable by others", 0644, ::geteuid(), 0700},
                                         {"writable by the group", 0620, ::geteuid(), 0700},
                                         {"another user's", 0600, 65534, 0700},
                                         {"in a folder others may write", 0600, ::geteuid(), 0777}}) {
    write(file, "{\"tokens\":{}}");
    ::chmod(file.c_str(), c.file_mode);
    // Giving a file to another user needs root or the matching capability, so the third row needs
    // a run that has it. A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ::chmod(file.parent_path().c_str(), c.folder_mode);
    auto loaded = store.load();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().code(), "storage") << c.what;
    EXPECT_EQ(*fs::read_file(file), "{\"tokens\":{}}") << c.what;
    // An unchanged mode shows that `load` refuses such a file rather than tightening it and going
    // on.
    EXPECT_EQ(mode_of(file), c.file_mode) << c.what;
    // Removed so that the next row starts from a newly created file, not from one with this row's
    // owner and mode.
    stdfs::remove(file);
    ::chmod(file.parent_path().c_str(), 0700);
  }
}

}  // namespace
}  // namespace ostrel::logto
