// The client's folders are its user's alone under the usual umask of 022: what it
// creates, and what an earlier version left open to others.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

json::Value step(const std::string& name, const char* command, json::Value args) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

unsigned mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object; the client inherits it.
struct Umask {
  explicit Umask(mode_t mask) : saved(::umask(mask)) {}
  ~Umask() { ::umask(saved); }
  mode_t saved;
};

// Every folder and file below the data folder (the log folder is inside it), links aside.
void expect_private_tree(const stdfs::path& root, const std::string& when) {
  std::size_t folders = 0, files = 0;
  const auto expect_private = [&](const stdfs::path& path) {
    if (stdfs::is_symlink(path)) return;
    const unsigned mode = mode_of(path);
    if (stdfs::is_directory(path)) {
      ++folders;
      EXPECT_EQ(mode, 0700u) << when << ": " << path;
    } else {
      ++files;
      EXPECT_EQ(mode & 077, 0u) << when << ": " << path << " is open to others: " << std::oct << mode;
    }
  };
  expect_private(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) expect_private(entry.path());
  EXPECT_GE(folders, 4u) << when << ": the data folder, recordings, the import's and the logs";
  EXPECT_GE(files, 3u) << when << ": the store, the log and the import's audio";
}

// What an earlier version left: everything readable by others.
void loosen_tree(const stdfs::path& root) {
  ::chmod(root.c_str(), 0755);
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

TEST(PrivateData, EveryFolderAndFileIsTheUsersAloneAndAnEarlierTreeIsTightened) {
  Display display;
  Umask usual(022);
  TempDir media;
  const auto wav = (media.path / "talk.wav").string();
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav, "trim", "0", "1"}, {}, 60s));
  const auto script = [](json::Value steps) {
    return json::Value{{"mode", "script"}, {"steps", std::move(steps)}}.dump();
  };
  AppOptions options{.display = &display,
                     .config = script(json::Value::array({
                         step("setting", "settings_set", {{"key", "app.close-to-tray"}, {"value", false}}),
                         step("import", "media_import_file", {{"path", wav}}),
                     }))};
  AppProcess app(kE2eApp, options);
  auto imported = app.wait_for_report("import", 90s);
  ASSERT_TRUE(imported) << app.log_text();
  EXPECT_EQ((*imported)["ok"], true) << imported->dump();
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();
  const auto root = app.data_dir();
  expect_private_tree(root, "a fresh start");

  app.stop();
  loosen_tree(root);
  const auto outside = media.path / "shared.txt";
  { std::ofstream(outside) << "not ours"; }
  ASSERT_EQ(mode_of(outside), 0644u);
  stdfs::create_symlink(outside, root / "recordings" / "shared.txt");
  app.start_again(script(json::Value::array({step("again", "settings_get", {{"key", "app.close-to-tray"}})})));
  ASSERT_TRUE(app.wait_for_report("again", 90s)) << app.log_text();
  expect_private_tree(root, "the start after an earlier version");
  EXPECT_EQ(mode_of(outside), 0644u) << "a link's target is left alone";
}

}  // namespace
}  // namespace ostrel::e2e
