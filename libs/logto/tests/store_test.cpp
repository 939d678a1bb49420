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

unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  ostrel::testing::TempDir dir;
  stdfs::path file = dir.path / "data" / "auth" / "logto.json";
  stdfs::path tmp = dir.path / "data" / "auth" / "logto.tmp";
  FileStore store{file};
};

TEST_F(StoreTest, TheFirstSaveMakesAPrivateFolderAndFile) {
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
  auto saved = store.save("x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), "storage");
  EXPECT_FALSE(stdfs::exists(tmp)) << "a failed save removes its temporary";
  EXPECT_TRUE(stdfs::is_directory(file / "inside"));
  EXPECT_FALSE(store.clear());

  // A file where the folder should be.
  FileStore blocked(dir.path / "plain" / "auth" / "logto.json");
  write(dir.path / "plain" / "auth", "not a folder");
  EXPECT_EQ(blocked.save("x").error().code(), "storage");
  EXPECT_EQ(*fs::read_file(dir.path / "plain" / "auth"), "not a folder");
}

TEST_F(StoreTest, TextThatIsNotUtf8IsAStorageError) {
  write(file, "{\"tokens\":\xff}");
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "存储错误:stream did not contain valid UTF-8");
  EXPECT_EQ(*fs::read_file(file), "{\"tokens\":\xff}");
}

}  // namespace
}  // namespace ostrel::logto
