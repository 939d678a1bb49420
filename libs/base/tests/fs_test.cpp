/*
 * Exercises the base library against the real system: atomic file writes, tightening of
 * permissions, path containment, module lookup, ids, thread names, blocking tasks and white-space
 * splitting. The file tests build a small tree in their own temporary folder, call one function
 * and then look at what is on disk, including what had to stay untouched. Links, foreign owners
 * and leftovers are set up on purpose, as the results depend on what a path really is and not on
 * how it is spelled.
 */
#include "ostrel/base/fs.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/module.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/base/unicode.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

struct TempDir {
  // The random name keeps test runs that share the temporary directory apart. The member is set
  // before the constructor's body creates the folder.
  stdfs::path path = stdfs::temp_directory_path() / ("ostrel-fs-" + uuid_v4());
  TempDir() { stdfs::create_directories(path); }
  // remove_all deletes a symbolic link itself and not its target, so links planted by a test
  // cannot widen the cleanup.
  ~TempDir() { stdfs::remove_all(path); }
};

TEST(Fs, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir t;
  auto p = t.path / "token.json";
  ASSERT_TRUE(fs::write_atomic(p, "one", 0600));
  ASSERT_TRUE(fs::write_atomic(p, "two", 0600));
  EXPECT_EQ(*fs::read_file(p), "two");
  // Without a name of its own the temporary is the target's name plus ".tmp", beside the target.
  EXPECT_FALSE(stdfs::exists(t.path / "token.json.tmp"));
  EXPECT_EQ(stdfs::status(p).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  // The parent folders are not created on the way: a missing one is reported as ENOENT.
  auto missing = fs::write_atomic(t.path / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Fs, AtomicWriteTakesANamedTemporaryOverALeftOverOneAndRemovesItOnFailure) {
  TempDir t;
  auto p = t.path / "logto.json", tmp = t.path / "logto.tmp";
  { std::ofstream(tmp) << "left over from a crash, longer than the new text"; }
  // The leftover is both longer than "new" and open to everyone. Reusing it as it stands would
  // show up as trailing old text or as a mode other than 0600.
  stdfs::permissions(tmp, stdfs::perms::all);
  ASSERT_TRUE(fs::write_atomic(p, "new", 0600, "logto.tmp"));
  EXPECT_EQ(*fs::read_file(p), "new");
  EXPECT_FALSE(stdfs::exists(tmp));
  EXPECT_EQ(stdfs::status(p).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);

  // A folder in the file's place: the rename fails, the temporary goes, the folder stays.
  stdfs::create_directories(t.path / "busy" / "inside");
  ASSERT_FALSE(fs::write_atomic(t.path / "busy", "x", 0600, "logto.tmp"));
  EXPECT_FALSE(stdfs::exists(tmp));
  EXPECT_TRUE(stdfs::is_directory(t.path / "busy" / "inside"));
}

TEST(Fs, AtomicWriteFollowsNoLinkAndWritesOnlyInTheUsersOwnFolder) {
  TempDir t;
  const auto victim = t.path / "victim", folder = t.path / "data";
  { std::ofstream(victim) << "not ours to change"; }
  // Mode 0604 differs from the 0600 asked for below, so a permission change that went through a
  // link to this file would show, just as a changed text would.
  stdfs::permissions(victim, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::others_read);
  stdfs::create_directories(folder);
  // Both names the write touches are links to the victim: first the temporary, then the target
  // itself.
  stdfs::create_symlink(victim, folder / "state.json.tmp");
  stdfs::create_symlink(victim, folder / "state.json");
  ASSERT_TRUE(fs::write_atomic(folder / "state.json", "ours", 0600));
  EXPECT_FALSE(stdfs::is_symlink(folder / "state.json")) << "the link is replaced, not written through";
  EXPECT_EQ(*fs::read_file(folder / "state.json"), "ours");
  EXPECT_EQ(*fs::read_file(victim), "not ours to change");
  EXPECT_EQ(stdfs::status(victim).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::others_read);

  // The link leads to a folder that was just written to with success, so the refusal can only come
  // from the link.
  stdfs::create_directory_symlink(folder, t.path / "linked");
  EXPECT_FALSE(fs::write_atomic(t.path / "linked" / "other.json", "x")) << "a linked folder";
  stdfs::create_directories(t.path / "foreign");
  // Giving a folder to another user needs the privilege to change owners, so the test stops here
  // without it. With that privilege plain permission bits may not block the write, hence the check
  // on who owns the folder.
  ASSERT_EQ(::chown((t.path / "foreign").c_str(), 65534, 65534), 0);
  auto foreign = fs::write_atomic(t.path / "foreign" / "other.json", "x");
  ASSERT_FALSE(foreign) << "another user's folder";
  EXPECT_TRUE(stdfs::is_empty(t.path / "foreign"));
  // This is where the write through the linked folder would have landed.
  EXPECT_FALSE(stdfs::exists(folder / "other.json"));
}

TEST(Fs, AtomicWriteIsTheUsersAloneUnlessAskedOtherwise) {
  TempDir t;
  ASSERT_TRUE(fs::write_atomic(t.path / "state.json", "x"));
  EXPECT_EQ(stdfs::status(t.path / "state.json").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST(Fs, MakePrivateTightensTheTreeAndNothingALinkLeadsTo) {
  TempDir t;
  const auto root = t.path / "data", outside = t.path / "outside";
  stdfs::create_directories(root / "recordings" / "r1");
  stdfs::create_directories(outside);
  // The mode is set by chmod after the file exists, because the umask would cut bits from a mode
  // given at creation.
  const auto make = [](const stdfs::path& path, unsigned mode) {
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
  };
  make(root / "ostrel.db", 0644);
  make(root / "recordings" / "r1" / "mixed.wav", 0664);
  make(root / "ffmpeg", 0755);
  make(root / "private", 0600);
  make(outside / "shared", 0644);
  for (const auto& folder : {root, root / "recordings", root / "recordings" / "r1", outside})
    ::chmod(folder.c_str(), 0755);
  // One link to a file and one to a folder lead out of the tree; their targets must keep 0644 and
  // 0755.
  stdfs::create_symlink(outside / "shared", root / "recordings" / "shared");
  stdfs::create_directory_symlink(outside, root / "linked");
  ::mkfifo((root / "pipe").c_str(), 0644);

  EXPECT_TRUE(fs::make_private(root).empty());
  // lstat describes the entry itself without following a link. The mask drops the file type and
  // keeps the permission, set-id and sticky bits.
  const auto mode = [](const stdfs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  for (const auto& folder : {root, root / "recordings", root / "recordings" / "r1"})
    EXPECT_EQ(mode(folder), 0700u) << folder;
  // The group's and others' bits go while the owner's stay: 0644 and 0664 become 0600, 0755
  // becomes 0700.
  EXPECT_EQ(mode(root / "ostrel.db"), 0600u);
  EXPECT_EQ(mode(root / "recordings" / "r1" / "mixed.wav"), 0600u);
  EXPECT_EQ(mode(root / "ffmpeg"), 0700u) << "a program stays runnable by its user";
  EXPECT_EQ(mode(root / "private"), 0600u);
  EXPECT_EQ(mode(outside), 0755u) << "a linked folder is not entered";
  EXPECT_EQ(mode(outside / "shared"), 0644u) << "a link is not followed";
  EXPECT_EQ(mode(root / "pipe"), 0644u) << "a pipe is not opened";
  // A root that does not exist leaves nothing to tighten and is no failure.
  EXPECT_TRUE(fs::make_private(t.path / "absent").empty());
}

TEST(Fs, InsideChecksComponentsAfterResolvingLinks) {
  TempDir t;
  auto root = t.path / "recordings";
  stdfs::create_directories(root / "a");
  // The sibling's name starts with the root's, so comparing the paths as plain text would wrongly
  // place it inside.
  stdfs::create_directories(t.path / "recordings-other");
  stdfs::create_directories(t.path / "outside");
  stdfs::create_directory_symlink(t.path / "outside", root / "link");
  EXPECT_TRUE(*fs::is_inside(root / "a", root));
  EXPECT_FALSE(*fs::is_inside(root, root));
  // The path begins with the root but resolves to the root's parent.
  EXPECT_FALSE(*fs::is_inside(root / "a" / ".." / "..", root));
  EXPECT_FALSE(*fs::is_inside(t.path / "recordings-other", root));
  EXPECT_FALSE(*fs::is_inside(root / "link", root));
  // The link's own place is under the root, yet the variant that does not follow links refuses it
  // too.
  EXPECT_FALSE(*fs::is_inside_no_follow(root / "link", root));
  // A path that cannot be resolved yields an error, which is kept apart from the answer "not
  // inside".
  EXPECT_FALSE(fs::is_inside(root / "missing", root).has_value());
}

TEST(Fs, FileIdRule) {
  EXPECT_TRUE(fs::valid_file_id("user_1-A"));
  EXPECT_TRUE(fs::valid_file_id(std::string(128, 'a')));
  // The length limit lies between 128 and 129 characters. The dots, slash, space and non-ASCII
  // letter would each pass a check of length alone.
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a/b"), std::string(".."),
                          std::string("a b"), std::string("é")})
    EXPECT_FALSE(fs::valid_file_id(bad)) << bad;
}

TEST(Module, IsThePackagedOneBesideTheExecutableAndTheBuildsOnlyForItsOwnPrograms) {
  TempDir t;
  stdfs::create_directories(t.path / "usr" / "bin");
  stdfs::create_directories(t.path / "usr" / "lib" / "ostrel-client");
  { std::ofstream(t.path / "usr" / "bin" / "ostrel-client") << "program"; }
  { std::ofstream(t.path / "usr" / "lib" / "ostrel-client" / "ostrel-http.so") << "module"; }
  stdfs::create_symlink(t.path / "usr" / "bin" / "ostrel-client", t.path / "exe");
  // On Linux the link to a running program's file gains " (deleted)" once that file is replaced.
  // The target here does not exist, so the lookup has to work from the link's text.
  stdfs::create_symlink(t.path / "usr" / "bin" / "ostrel-client (deleted)", t.path / "replaced-exe");
  const stdfs::path installed = "lib/ostrel-client/ostrel-http.so", decoder = "lib/ostrel-client/ostrel-decoder.so";
  // The build keeps the module in another place than the package does, so the expected path tells
  // which of the two rules was applied.
  const auto build = t.path / "build", built = build / "libs" / "base" / "ostrel-http.so";
  const auto packaged = t.path / "usr" / installed;
  struct Case {
    const char* what;
    stdfs::path executable;
    stdfs::path installed;
    stdfs::path expected;
  };
  // Outside the build folder the answer is the installed path under the parent of the executable's
  // folder, whether or not a file is there: usr/bin/ostrel-client gives
  // usr/lib/ostrel-client/ostrel-http.so. "build-other" shares only the leading text of "build"
  // and so does not count as the build.
  for (const auto& c : std::vector<Case>{
           {"the program itself", t.path / "usr" / "bin" / "ostrel-client", installed, packaged},
           {"the process's link to it", t.path / "exe", installed, packaged},
           {"an executable replaced by an upgrade", t.path / "replaced-exe", installed, packaged},
           {"a module the package does not have", t.path / "exe", decoder, t.path / "usr" / decoder},
           {"a program of the build folder", build / "src" / "ostrel-client", installed, built},
           {"a program of a folder beside the build's", t.path / "build-other" / "src" / "ostrel-client", installed,
            t.path / "build-other" / installed},
       })
    EXPECT_EQ(module::file(c.installed, built, build, c.executable), c.expected) << c.what;
  // With no executable passed, the lookup goes by the running program, which is this test.
  EXPECT_EQ(module::file(installed, OSTREL_TEST_BUILT_MODULE, OSTREL_TEST_BUILD_ROOT), OSTREL_TEST_BUILT_MODULE)
      << "a test program of the build";
}

TEST(Ids, UuidV4Form) {
  // The fixed 4 is the version digit, and 8, 9, a or b carries the variant bits.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Thread, LongNamesAreCutForTheOsOnly) {
  EXPECT_EQ(thread::os_name("audio-device-watch"), "audio-device-wa");
  EXPECT_EQ(thread::os_name("supervisor-system"), "supervisor-syst");
  EXPECT_EQ(thread::os_name("audio-mic"), "audio-mic");
  // Linux limits a thread name to 15 characters and a terminator, which makes 16 bytes.
  std::string full, os(16, '\0');
  thread::spawn("audio-device-watch", [&](std::stop_token) {
    full = thread::current_name();
    pthread_getname_np(pthread_self(), os.data(), os.size());
  }).join();
  // The join above comes before these reads: the thread writes both strings, and they are complete
  // only once it has ended.
  EXPECT_EQ(full, "audio-device-watch");
  EXPECT_STREQ(os.c_str(), "audio-device-wa");
}

TEST(Runtime, BlockingTasksRunConcurrentlyAndFailuresAreTaskFailures) {
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::vector<std::future<int>> futures;
  for (int i = 0; i < 16; ++i)
    futures.push_back(runtime::spawn_blocking([&, i] {
      int now = ++inside;
      int p = peak.load();
      // A failed exchange reloads p with the current peak, so the loop ends as soon as the peak is
      // at least this task's count and a higher value is never overwritten.
      while (now > p && !peak.compare_exchange_weak(p, now)) {}
      // The pause keeps tasks inside long enough to overlap; run one after another, they would
      // leave the peak at 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --inside;
      return i;
    }));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(futures[i].get(), i);
  EXPECT_GT(peak.load(), 1);

  auto failing = runtime::spawn_blocking([]() -> int { throw std::runtime_error("boom"); }, "recording_stop");
  // The exception leaves the task through the future and must arrive as a TaskFailure that still
  // carries the original text.
  try {
    failing.get();
    FAIL();
  } catch (const runtime::TaskFailure& f) {
    EXPECT_NE(std::string(f.what()).find("boom"), std::string::npos);
  }
}

TEST(Unicode, SplitsAtAnyWhiteSpace) {
  // The ideographic space and the no-break space take several bytes in UTF-8, so testing single
  // bytes for ASCII white space would miss them.
  EXPECT_EQ(unicode::split_whitespace("  a\tb  c\u3000d\u00a0e \n"),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(unicode::split_whitespace(" \t ").empty());
}

}  // namespace
}  // namespace ostrel
