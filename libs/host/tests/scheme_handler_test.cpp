/*
 * Checks how an executable is recognised as the packaged one, and what desktop entry is produced
 * for one that is not. Both tests work on files in temporary folders and pass the client's details
 * in directly.
 */
#include "ostrel/host/scheme_handler.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::host::scheme_handler {
namespace {

// Registering itself is whole-program (tests/e2e/desktop_test.cpp): GIO reads the
// user's folders once per process.
TEST(SchemeHandler, OnlyTheExecutableBesideThePackagesEntryIsThePackagedOne) {
  // The entry is written only under usr/share/applications, which sits beside usr/bin. An
  // executable in usr/local/bin has usr/local/share beside it, where no entry exists, so it does
  // not count as packaged.
  testing::TempDir root;
  std::filesystem::create_directories(root.path / "usr/share/applications");
  ASSERT_TRUE(fs::write_atomic(root.path / "usr/share/applications/app.ostrel.client.desktop", "[Desktop Entry]\n"));
  struct Case {
    std::filesystem::path executable;
    bool packaged;
  } cases[] = {
      {root.path / "usr/bin/ostrel-client", true},
      {root.path / "build/default/src/ostrel-client", false},
      {root.path / "usr/local/bin/ostrel-client", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(packaged({"app.ostrel.client", "Ostrel", c.executable, "ostrel"}), c.packaged) << c.executable;
}

TEST(SchemeHandler, TheEntryStartsThisExecutableWithTheLinkAndStaysOutOfMenus) {
  testing::TempDir home;
  // The space in the folder name makes the quotes around the Exec path necessary; unquoted, the
  // command would split at "/home/a".
  const Client client{"app.ostrel.client", "Ostrel", "/home/a b/build/ostrel-client", "ostrel"};
  EXPECT_EQ(entry_id(client), "app.ostrel.client.build.desktop") << "apart from the package's own entry";
  const auto file = home.path / entry_id(client);
  ASSERT_TRUE(fs::write_atomic(file, entry_text(client)));
  testing::run_tool("desktop-file-validate", {file.string()});
  const std::string text = entry_text(client);
  // Each expected text carries the newlines around it, so it matches a whole line and not part of
  // a longer one.
  for (const char* line : {"\nExec=\"/home/a b/build/ostrel-client\" %u\n", "\nMimeType=x-scheme-handler/ostrel;\n",
                           "\nNoDisplay=true\n", "\nIcon=app.ostrel.client\n", "\nStartupWMClass=app.ostrel.client\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

}  // namespace
}  // namespace ostrel::host::scheme_handler
