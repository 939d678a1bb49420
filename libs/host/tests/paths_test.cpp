/*
 * Checks the path text rules and the lookup of base directories. The first two tests compare
 * strings only, so the paths in them need not exist. The third hands base_directory a made-up
 * environment, user-dirs text and resource folder through DirectoryInputs, then looks up each
 * folder by name and compares either the path or the error text. Its last check changes that
 * environment, so it has to stay at the end.
 */
#include "ostrel/host/components/paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ostrel::host::paths {
namespace {

TEST(Paths, TextRulesFollowPosixWithoutTouchingTheDisk) {
  struct Case {
    std::string_view path, normalized, dir, base, ext;
  };
  // The path column is raw input and the other four are worked out from it separately. For
  // "/a//b/./c/..", normalize folds to "/a/b", while dirname only cuts the raw text before the
  // last piece and keeps "/a//b/./c".
  const Case cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"//", "/", "/", "", ""},
      {"a", "a", ".", "a", ""},
      {"a/b/", "a/b/", "a", "b", ""},
      {"/a//b/./c/..", "/a/b", "/a//b/./c", "..", ""},
      {"/..", "/", "/", "..", ""},
      {"../a/../../b", "../../b", "../a/../..", "b", ""},
      {"a/..", ".", "a", "..", ""},
      {"a/../", "./", "a", "..", ""},
      {"/x/archive.tar.gz", "/x/archive.tar.gz", "/x", "archive.tar.gz", ".gz"},
      {".profile", ".profile", ".", ".profile", ""},
      {"dir/.env.local", "dir/.env.local", "dir", ".env.local", ".local"},
      {"name.", "name.", ".", "name.", "."},
      {"/a/b.c/d", "/a/b.c/d", "/a/b.c", "d", ""},
  };
  for (const auto& c : cases) {
    // A ".." cancels the named piece before it, but leading ones stay in a relative path: in
    // "../a/../../b" the second cancels "a" and the third is kept, giving "../../b". At the root
    // there is nothing to climb, so "/.." is "/". A trailing slash survives.
    EXPECT_EQ(normalize(c.path), c.normalized) << c.path;
    EXPECT_EQ(dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(basename(c.path), c.base) << c.path;
    // A dot that starts the name opens no extension, so ".profile" has none while ".env.local" has
    // ".local". A final dot counts as one by itself, and dots in folder names are ignored.
    EXPECT_EQ(extname(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(basename("/x/page.html", ".html"), "page");
  EXPECT_EQ(basename("/x/.html", ".html"), ".html") << "a suffix that is the whole name stays";
  // The suffix has to match the end of the name; "htm" occurs in "page.html" but does not end it.
  EXPECT_EQ(basename("/x/page.html", "htm"), "page.html");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(Paths, JoinAndResolveFoldThePieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join(V{}), ".");
  EXPECT_EQ(join(V{"", ""}), ".");
  EXPECT_EQ(join(V{"/foo", "bar", "baz/asdf", "quux", ".."}), "/foo/bar/baz/asdf");
  EXPECT_EQ(join(V{"a", "", "/b/"}), "a/b/") << "an absolute later piece is only joined";
  EXPECT_EQ(join(V{"..", "x"}), "../x");

  EXPECT_EQ(resolve(V{"/foo/bar", "./baz"}, "/cwd"), "/foo/bar/baz");
  // The later absolute piece discards what came before it, and unlike join, resolve drops the
  // trailing slash.
  EXPECT_EQ(resolve(V{"/foo/bar", "/tmp/file/"}, "/cwd"), "/tmp/file");
  // No piece is absolute, so the base goes in front, and ".." then removes "png".
  EXPECT_EQ(resolve(V{"www", "static_files/png/", "../gif/image.gif"}, "/home/u"),
            "/home/u/www/static_files/gif/image.gif");
  EXPECT_EQ(resolve(V{}, "/home/u"), "/home/u");
  EXPECT_EQ(resolve(V{"../../../.."}, "/home/u"), "/");
}

TEST(Paths, BaseDirectoriesComeFromTheXdgVariablesAndUserDirs) {
  // The lookup below captures this map by reference, so an entry erased later is gone for the next
  // call too.
  std::map<std::string, std::string> env{
      {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/conf/"}, {"XDG_DATA_HOME", "relative"}};
  DirectoryInputs in{"app.ostrel.client",
                     [&env](const char* name) -> const char* {
                       auto it = env.find(name);
                       return it == env.end() ? nullptr : it->second.c_str();
                     },
                     "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                     "XDG_MUSIC_DIR=\"/srv/music/\"\nXDG_VIDEOS_DIR=\"$HOMEX/v\"\nXDG_PICTURES_DIR=relative\n",
                     "/opt/ostrel"};
  auto dir = [&](std::string_view name) {
    auto d = directory_named(name);
    EXPECT_TRUE(d) << name;
    return base_directory(*d, in);
  };
  const std::map<std::string_view, std::string_view> expected{
      {"home", "/home/u"},
      {"config", "/conf"},
      {"appConfig", "/conf/app.ostrel.client"},
      {"data", "/home/u/.local/share"},  // a relative XDG_DATA_HOME is ignored
      {"appData", "/home/u/.local/share/app.ostrel.client"},
      {"appLog", "/home/u/.local/share/app.ostrel.client/logs"},
      {"cache", "/home/u/.cache"},
      {"appCache", "/home/u/.cache/app.ostrel.client"},
      {"font", "/home/u/.local/share/fonts"},
      {"executable", "/home/u/.local/bin"},
      {"download", "/home/u/Downloads"},
      {"audio", "/srv/music"},
      {"desktop", "/home/u/Desktop"},
      {"temp", "/tmp"},
      {"resource", "/opt/ostrel"},
  };
  for (const auto& [name, path] : expected) {
    auto got = dir(name);
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(*got, path) << name;
  }
  // Each name fails for its own reason: "$HOMEX" is not $HOME, the pictures path is relative,
  // documents has no line at all, and XDG_RUNTIME_DIR is not in the environment. Desktop has no
  // line either, yet falls back to a folder under home.
  for (std::string_view unset : {"video", "picture", "document", "runtime"}) {
    auto got = dir(unset);
    EXPECT_FALSE(got) << unset << " gave " << got.value_or("");
  }
  EXPECT_EQ(dir("video").error(), "XDG_VIDEOS_DIR is not set in user-dirs.dirs");
  EXPECT_EQ(dir("runtime").error(), "XDG_RUNTIME_DIR is not set");
  // Names match exactly, including case: "appData" is known and "AppData" is not.
  EXPECT_FALSE(directory_named("AppData"));
  EXPECT_FALSE(directory_named("downloads"));

  env.erase("HOME");
  // The missing home is reported even though the user-dirs text still has a download line, because
  // that line needs $HOME.
  EXPECT_EQ(dir("download").error(), "no home folder: HOME is not set");
}

}  // namespace
}  // namespace ostrel::host::paths
