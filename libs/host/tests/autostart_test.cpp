/*
 * Tests the desktop entry that starts the program hidden with a session: its text, its location,
 * and turning it on and off. entry_file() picks the path from an environment lookup that is passed
 * in, so the tests can point it at a temporary home. The other calls then work on that path, and
 * the state is read from the file itself.
 */
#include "ostrel/host/components/autostart.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::host::autostart {
namespace {

TEST(Autostart, ExecLineQuotesWhatTheDesktopEntryRulesReserve) {
  // A space only needs quotes, and `%` is doubled because it starts a field code. A `$` or a quote
  // gets a backslash from the quoting rule, and that backslash is doubled again by the escaping of
  // string values, so the file holds `\\$`.
  struct Case {
    std::string executable;
    std::string exec;
  } cases[] = {
      {"/opt/ostrel/ostrel-client", "Exec=/opt/ostrel/ostrel-client --hidden"},
      {"/home/a b/ostrel", "Exec=\"/home/a b/ostrel\" --hidden"},
      {"/x/100%/o$t", "Exec=\"/x/100%%/o\\\\$t\" --hidden"},
      {"/x/q\"uote", "Exec=\"/x/q\\\\\"uote\" --hidden"},
  };
  for (const auto& c : cases) {
    auto text = desktop_entry({"Ostrel", c.executable});
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
  }
  // A raw line feed in the name would start a new line of the entry, so it must be written as a
  // backslash and `n`.
  EXPECT_NE(desktop_entry({"Two\nLines", "/o"}).find("Name=Two\\nLines\n"), std::string::npos);
}

TEST(Autostart, EnableWritesAValidEntryThatDisableRemoves) {
  testing::TempDir home;
  // With HOME as the only variable answered, the path falls back to `.config` below it.
  auto file = entry_file("app.ostrel.client", [&](const char* name) -> const char* {
    return std::string_view(name) == "HOME" ? home.path.c_str() : nullptr;
  });
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, home.path / ".config/autostart/app.ostrel.client.desktop");
  EXPECT_EQ(is_enabled(*file), false);

  // What a session's "Startup Applications" shows: name, icon and the comment in every language.
  ASSERT_TRUE(enable(*file, {.name = "Ostrel",
                             .executable = "/home/a b/ostrel-client",
                             .icon = "app.ostrel.client",
                             .comment = {{"", "Record meetings"}, {"de", "Besprechungen aufnehmen"}}}));
  EXPECT_EQ(is_enabled(*file), true);
  testing::run_tool("desktop-file-validate", {file->string()});
  const std::string text = *fs::read_file(*file);
  for (const char* line : {"\nIcon=app.ostrel.client\n", "\nComment=Record meetings\n",
                           "\nComment[de]=Besprechungen aufnehmen\n", " --hidden\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  ASSERT_TRUE(enable(*file, {"Ostrel", "/opt/ostrel"})) << "enabling again replaces the entry";
  EXPECT_NE(fs::read_file(*file)->find("Exec=/opt/ostrel --hidden\n"), std::string::npos);

  // A session's settings switch an entry off in place.
  ASSERT_TRUE(fs::write_atomic(*file, *fs::read_file(*file) + "Hidden=true\n"));
  // The file still exists here, so its content has to be read to tell that the entry is off.
  EXPECT_EQ(is_enabled(*file), false);

  ASSERT_TRUE(disable(*file));
  EXPECT_FALSE(std::filesystem::exists(*file));
  EXPECT_TRUE(disable(*file)) << "an entry that is not there is disabled already";
}

TEST(Autostart, AFolderThatCannotHoldTheEntryIsAClearError) {
  testing::TempDir config;
  // A plain file takes the folder's name, so creating the folder fails whatever the user's
  // permissions are.
  ASSERT_TRUE(fs::write_atomic(config.path / "autostart", "a file where the folder belongs"));
  auto file = config.path / "autostart/app.ostrel.client.desktop";
  auto enabled = enable(file, {"Ostrel", "/opt/ostrel"});
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("cannot create " + (config.path / "autostart").string())) << enabled.error();
  // Without any variable to go by there is no path to offer, and that is an error too.
  EXPECT_FALSE(entry_file("x", [](const char*) -> const char* { return nullptr; }));
}

}  // namespace
}  // namespace ostrel::host::autostart
