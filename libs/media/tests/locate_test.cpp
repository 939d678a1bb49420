/*
 * Checks how a working ffmpeg is found, reported, set by the user and removed, with shell stubs in
 * place of real programs. The fixture lays out a user copy, a broken one and two system ones;
 * tests add managed copies under the tools folder when they need them. The stubs print distinct
 * versions such as "user-1" and "path-1", so the version in a result tells which stub really ran.
 */
#include "fixture.hpp"
#include "ostrel/media/commands.hpp"
#include "ostrel/media/locate.hpp"

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using testing::fake_ffmpeg;
using testing::TempDir;
using testing::write_stub;

TEST(ProbeVersion, AcceptsOnlyAWorkingFfmpegVersionLine) {
  TempDir t;
  struct Case {
    std::string body;
    std::optional<std::string> version;
  };
  for (const auto& c : std::vector<Case>{
           {"echo 'ffmpeg version 7.1-static Copyright'; echo more", "7.1-static"},
           {"printf 'ffmpeg version n6.1\\r\\n'", "n6.1"},
           {"printf 'ffmpeg version '", ""},
           {"printf 'ffmpeg version \\342\\200\\203 5.1'", "5.1"},  // an em space is white space too
           {"echo 'ffmpeg version 7.1'; exit 1", std::nullopt},
           {"echo; echo 'ffmpeg version 7.1'", std::nullopt},
           {"echo 'FFmpeg version 7.1'", std::nullopt},
           {"echo 'avconv version 7.1'", std::nullopt},
       }) {
    auto stub = write_stub(t.path / "ffmpeg", c.body);
    EXPECT_EQ(probe_version(stub), c.version) << c.body;
  }
  // A path that cannot be executed, be it absent or a directory, gives an empty result and no
  // exception.
  EXPECT_FALSE(probe_version(t.path / "missing"));
  EXPECT_FALSE(probe_version(t.path));
}

class LocateTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration: the folder must exist before the stubs
  // are written into it, and `fixed` must be set before `system` copies it.
  TempDir t;
  stdfs::path tools = t.path / "tools";
  stdfs::path user = fake_ffmpeg(t.path / "user" / "ffmpeg", "user-1");
  stdfs::path broken = write_stub(t.path / "broken" / "ffmpeg", "exit 1");
  stdfs::path on_path = fake_ffmpeg(t.path / "bin" / "ffmpeg", "path-1");
  stdfs::path fixed = fake_ffmpeg(t.path / "fixed" / "ffmpeg", "fixed-1");
  // The fixed list opens with a file that does not exist, so a result of `fixed` also proves that
  // a missing candidate is skipped.
  SystemCandidates system{(t.path / "bin").string(), {t.path / "nowhere" / "ffmpeg", fixed}};
};

TEST_F(LocateTest, CandidatesInOrderFirstWorkingOneWins) {
  // Two managed versions lie side by side, and the lookup takes just the one it is asked for.
  // Asking for "7.0" falls through to the system copy although "8.0" is there.
  fake_ffmpeg(managed_binary(tools, "9.0.2"), "managed-1");
  fake_ffmpeg(managed_binary(tools, "8.0"), "old");
  SystemCandidates no_path{std::nullopt, system.fixed};
  // The second candidate is the folder that holds the stub, not the stub itself, so it must not
  // count as a program.
  SystemCandidates nothing{std::nullopt, {t.path / "nowhere" / "ffmpeg", t.path / "fixed"}};
  struct Case {
    std::optional<stdfs::path> settings;
    std::optional<std::string> managed;
    const SystemCandidates* system;
    std::optional<Location> expected;
  };
  // The order is settings, managed, search path, fixed list. A broken settings path is no error:
  // the second row passes over it and ends at the managed copy.
  for (const auto& c : std::vector<Case>{
           {user, "9.0.2", &system, Location{user, FfmpegSource::Settings, "user-1"}},
           {broken, "9.0.2", &system, Location{managed_binary(tools, "9.0.2"), FfmpegSource::Managed, "managed-1"}},
           {std::nullopt, "7.0", &system, Location{on_path, FfmpegSource::System, "path-1"}},
           {std::nullopt, std::nullopt, &no_path, Location{fixed, FfmpegSource::System, "fixed-1"}},
           {broken, std::nullopt, &nothing, std::nullopt},
           // A stored path with a NUL byte is passed over, not cut short.
           {stdfs::path(user.string() + std::string("\0x", 2)), std::nullopt, &nothing, std::nullopt},
       })
    EXPECT_EQ(locate(c.settings, tools, c.managed, *c.system), c.expected);
}

TEST_F(LocateTest, StatusReportsWhatIsFoundAndWhatCanBeInstalled) {
  auto manifest = Manifest::bundled();
  auto managed = fake_ffmpeg(managed_binary(tools, "9.0.2"), "managed-1");
  std::ofstream(managed.parent_path() / "origin") << "  https://mirror.example/ffmpeg.xz\n";
  // The settings path is reported as stored even though it does not work and the location comes
  // from the managed copy. The first argument comes back as "installing", and the origin text
  // loses its surrounding white space.
  auto status = ffmpeg_status(true, tools, broken.string(), manifest, system);
  // The shipped manifest has no digests: nothing to install, but a managed copy that an
  // earlier build installed is found and shown with its origin.
  EXPECT_EQ(status.to_json().dump(),
            R"({"location":{"path":")" + managed.string() +
                R"(","source":"managed","version":"managed-1"},"canInstall":false,"installVersion":null,)"
                R"("installSize":null,"license":null,"downloadedFrom":"https://mirror.example/ffmpeg.xz",)"
                R"("settingsPath":")" +
                broken.string() + R"(","installing":true})");

  auto published = manifest;
  // A digest of 64 hex digits and a nonzero size are what make an entry installable; the download
  // size is what the status then offers as installSize.
  for (auto& entry : published.ffmpeg) {
    entry.binary_sha256 = std::string(64, 'a');
    entry.binary_size = 80'000'000;
    entry.download_size = 21'000'000;
  }
  auto installable = ffmpeg_status(false, tools, std::nullopt, published, system).to_json();
  EXPECT_EQ(installable["canInstall"], true);
  EXPECT_EQ(installable["installVersion"], "9.0.2");
  EXPECT_EQ(installable["installSize"], 21'000'000);
  EXPECT_EQ(installable["license"], "LGPL");

  // The user's own program wins over the managed copy, so the origin recorded beside the managed
  // copy must not be shown for it.
  auto with_user = ffmpeg_status(false, tools, user.string(), manifest, system);
  EXPECT_EQ(with_user.location->source, FfmpegSource::Settings);
  EXPECT_FALSE(with_user.downloaded_from);

  // An origin file with nothing but white space counts as no origin.
  std::ofstream(managed.parent_path() / "origin") << " \n\t";
  EXPECT_FALSE(managed_origin(tools, "9.0.2"));
  stdfs::remove(managed);
  // With the managed binary gone and no system candidates, nothing can be found, and the absent
  // values become JSON null instead of being left out.
  auto none = ffmpeg_status(false, tools, std::nullopt, manifest, {std::nullopt, {}});
  EXPECT_EQ(none.to_json()["location"], nullptr);
  EXPECT_EQ(none.to_json()["settingsPath"], nullptr);
  EXPECT_FALSE(none.can_install);
}

TEST_F(LocateTest, SetPathAcceptsOnlyAPathThatRunsAsFfmpeg) {
  auto manifest = Manifest::bundled();
  // Records what reaches the settings store, so the test can show that a refused path was never
  // written.
  std::vector<std::optional<std::string>> written;
  auto write = [&](const std::optional<std::string>& v) -> CommandResult<void> {
    written.push_back(v);
    return {};
  };
  std::ofstream(t.path / "text") << "hello";
  // Before a NUL byte stands a working ffmpeg: what would run is not what is stored.
  const std::string nul("\0", 1);
  for (const std::string& bad : {std::string(), broken.string(), (t.path / "user").string(), (t.path / "none").string(),
                                 (t.path / "text").string(), user.string() + nul + ".txt", user.string() + nul, nul}) {
    auto r = ffmpeg_set_path(bad, tools, manifest, write, system);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "media.invalid_path");
    EXPECT_EQ(r.error().message, "这个路径下没有可运行的 ffmpeg");
  }
  // The path is tried before it is stored, so a bad one cannot replace a good setting.
  EXPECT_TRUE(written.empty());

  auto ok = ffmpeg_set_path(user.string(), tools, manifest, write, system);
  ASSERT_TRUE(ok);
  EXPECT_EQ(**ok, (Location{user, FfmpegSource::Settings, "user-1"}));
  // Clearing needs no working program and is written as an empty value. The answer is whatever the
  // lookup finds next, here a system copy because no managed one is installed.
  auto cleared = ffmpeg_set_path(std::nullopt, tools, manifest, write, system);
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)->source, FfmpegSource::System);
  EXPECT_EQ(written, (std::vector<std::optional<std::string>>{user.string(), std::nullopt}));

  auto failing = [](const std::optional<std::string>&) -> CommandResult<void> {
    return std::unexpected(CommandError{"store.db", "数据库错误:disk I/O error"});
  };
  // A failure of the store reaches the caller with its own code and is not turned into
  // "media.invalid_path".
  EXPECT_EQ(ffmpeg_set_path(user.string(), tools, manifest, failing, system).error().code, "store.db");
}

TEST_F(LocateTest, RemoveDeletesOnlyTheManagedFolder) {
  EXPECT_TRUE(ffmpeg_remove(tools));  // nothing installed
  fake_ffmpeg(managed_binary(tools, "9.0.2"));
  // An unfinished installation leaves such a folder behind; it has to go together with the
  // installed versions.
  stdfs::create_directories(tools / "ffmpeg" / ".tmp-9.0.2");
  std::ofstream(tools / "keep.txt") << "other tool";
  ASSERT_TRUE(ffmpeg_remove(tools));
  EXPECT_FALSE(stdfs::exists(tools / "ffmpeg"));
  EXPECT_TRUE(stdfs::exists(tools / "keep.txt"));

  // A link in its place is removed, what it points at is left alone.
  stdfs::create_directories(t.path / "elsewhere");
  std::ofstream(t.path / "elsewhere" / "precious") << "x";
  stdfs::create_directory_symlink(t.path / "elsewhere", tools / "ffmpeg");
  ASSERT_TRUE(ffmpeg_remove(tools));
  // symlink_status() does not follow the link, so a leftover link would be noticed even if its
  // target were gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tools / "ffmpeg")));
  EXPECT_TRUE(stdfs::exists(t.path / "elsewhere" / "precious"));
}

}  // namespace
}  // namespace ostrel::media
