/*
 * Turns the window icon into three PNG files, plain, recording and paused, in a private folder
 * under the user's runtime directory. write_icon_files checks the image, prepares the folder, then
 * has each variant drawn, encoded in memory and written; the first failure ends the run and comes
 * back as text. The IconFiles it returns holds the paths, from which for_state picks one per
 * recording status.
 */
#include "shell/tray_icons.hpp"

#include "ostrel/base/fs.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::app::shell::tray {
namespace {

using ostrel::shell::RgbaImage;

std::expected<std::string, std::string> png_bytes(const RgbaImage& image) {
  // The pixbuf borrows the pixels without a copy and without a release callback, so the image must
  // outlive it. Rows are packed at four bytes a pixel: a width of 32 gives a stride of 128.
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  if (!pixbuf) return std::unexpected(std::string("the icon cannot be drawn"));
  g_autofree gchar* buffer = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr))
    return std::unexpected(std::string(error ? error->message : "the PNG cannot be written"));
  // Built with the length, since PNG data contains zero bytes.
  return std::string(buffer, size);
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(folder.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test below instead of
  // being followed.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(folder.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(folder.string() + ": not a folder of this user");
  // An existing folder at 0755, say, is tightened to 0700, and only once it is known to be ours.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(folder.string() + ": " + std::strerror(errno));
  return {};
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbaImage& image) {
  auto bytes = png_bytes(image);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = fs::write_atomic(path, *bytes, 0600); !written)
    return std::unexpected(path.string() + ": " + written.error().message);
  return {};
}

const std::filesystem::path& IconFiles::for_state(ostrel::shell::RecordingStatus status) const {
  using ostrel::shell::SessionState;
  if (status == SessionState::Paused) return paused;
  if (status == SessionState::Starting || status == SessionState::Recording) return recording;
  return plain;
}

std::filesystem::path icon_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_runtime_dir()) / (identifier + "-tray");
}

std::expected<IconFiles, std::string> write_icon_files(const std::filesystem::path& folder, const RgbaImage& icon) {
  if (!icon.well_formed()) return std::unexpected(std::string("the window icon is not a well-formed image"));
  if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
  IconFiles files{folder / "plain.png", folder / "recording.png", folder / "paused.png"};
  using ostrel::shell::SessionState;
  // The statuses here must agree with for_state: an image drawn for Recording but stored as
  // paused.png would show the wrong dot.
  for (auto [path, state] : {std::pair{&files.plain, ostrel::shell::RecordingStatus{}},
                             std::pair{&files.recording, ostrel::shell::RecordingStatus{SessionState::Recording}},
                             std::pair{&files.paused, ostrel::shell::RecordingStatus{SessionState::Paused}}}) {
    if (auto written = write_png(*path, ostrel::shell::tray_icon(icon, state)); !written)
      return std::unexpected(written.error());
  }
  return files;
}

}  // namespace ostrel::app::shell::tray
