// The tray's files and library loading: the three icons as PNGs that decode (with
// gdk-pixbuf) to exactly the drawn pixels, the private folder, and the indicator
// library looked up by name.
#include "shell/tray_icons.hpp"
#include "shell/tray_indicator.hpp"

#include "ostrel/testing/loopback.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::app::shell::tray {
namespace {

using ostrel::shell::RgbaImage;
using ostrel::shell::SessionState;

// Fills the image with a pattern that exposes misplaced bytes: pixel 0 is 0, 7, 14, 21 and pixel 1
// starts at 28. The pattern repeats only every 251 bytes, which matches neither the 4-byte pixels
// nor the rows, so swapped channels or shifted rows change the result.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return image;
}

// Returns the pixels as tightly packed RGBA rows. A file that can't be read records a failure and
// gives an empty vector, so the caller's comparison fails as well.
std::vector<std::uint8_t> decoded(const std::filesystem::path& png) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << png << ": " << (error ? error->message : "?");
    return {};
  }
  std::vector<std::uint8_t> out;
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // Rows in a pixbuf may be padded, so each starts a stride after the last, and only its first w *
  // 4 bytes are copied.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  // The 4 bytes per pixel used below hold only with an alpha channel; without one there would be
  // 3.
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  for (int y = 0; y < h; ++y) out.insert(out.end(), px + y * stride, px + y * stride + w * 4);
  return out;
}

TEST(TrayIcons, EachStateFileHoldsExactlyTheDrawnIcon) {
  ostrel::testing::TempDir dir;
  const auto icon = gradient(32, 32);
  auto files = write_icon_files(dir.path / "tray", icon);
  ASSERT_TRUE(files) << files.error();
  // The empty status is a case of its own and appears as -1 in the trace.
  struct {
    ostrel::shell::RecordingStatus status;
  } cases[] = {{std::nullopt},         {SessionState::Idle},    {SessionState::Starting}, {SessionState::Recording},
               {SessionState::Paused}, {SessionState::Stopping}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? static_cast<int>(*c.status) : -1);
    EXPECT_EQ(decoded(files->for_state(c.status)), ostrel::shell::tray_icon(icon, c.status).pixels);
  }
  EXPECT_NE(files->plain, files->recording);
  EXPECT_NE(files->recording, files->paused);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "tray").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must be the owner's alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Both a symbolic link to a real folder and a plain file are refused. The link's target must stay
// empty, which shows that nothing was written through the link before the refusal.
TEST(TrayIcons, AFolderThatIsNotOursIsRefused) {
  ostrel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path / "elsewhere", dir.path / "link");
  std::ofstream(dir.path / "file") << "x";
  for (const char* name : {"link", "file"}) {
    auto files = write_icon_files(dir.path / name, gradient(8, 8));
    EXPECT_FALSE(files) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path / "elsewhere"));
  // A folder left with wider rights is taken back to 0700.
  std::filesystem::create_directory(dir.path / "wide");
  ::chmod((dir.path / "wide").c_str(), 0755);
  // The chmod above sets 0755 whatever the umask, so the 0700 found below must come from this
  // call.
  ASSERT_TRUE(write_icon_files(dir.path / "wide", gradient(8, 8)));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "wide").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Names are tried in order. When none will do, the error mentions each name tried.
TEST(TrayIndicator, TheFirstLibraryThatOpensIsTaken) {
  auto missing = load_indicator_library({"libostrel-none-a.so.1", "libostrel-none-b.so.1"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libostrel-none-a.so.1"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("libostrel-none-b.so.1"), std::string::npos) << missing.error();
  // A library without the indicator's functions does not count.
  EXPECT_FALSE(load_indicator_library({"libz.so.1"}));

  // The missing first name shows that the search goes on to the next. This part needs the default
  // indicator library installed on the machine.
  auto found = load_indicator_library({"libostrel-none-a.so.1", default_library_names().front()});
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->create, nullptr);
  EXPECT_NE(found->set_middle_click_target, nullptr);
}

}  // namespace
}  // namespace ostrel::app::shell::tray
