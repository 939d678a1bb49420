/*
 * Creates and removes a hidden file that keeps disk blocks aside in a recording's folder. Both
 * functions log failures and return nothing, so callers carry on either way.
 */
#include "space_reserve.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/recorder/context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace ostrel::recorder {
namespace {

constexpr const char* kLogTarget = "ostrel_client_lib::audio_commands";

std::filesystem::path reserve_path(const std::filesystem::path& dir) { return dir / ".space-reserve"; }

}  // namespace

void reserve_space(const std::filesystem::path& dir) {
  const auto path = reserve_path(dir);
  // O_EXCL makes an existing file an error, and then `fd` is negative, so the unlink below leaves
  // that file alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // `posix_fallocate` returns its error number instead of setting `errno`. It allocates real
  // blocks, which a sparse file of the same size would not.
  int err = fd < 0 ? errno : ::posix_fallocate(fd, 0, static_cast<off_t>(kSpaceReserveBytes));
  if (fd >= 0) ::close(fd);
  if (err == 0) return;
  if (fd >= 0) ::unlink(path.c_str());
  log::warn(kLogTarget, "无法为录音预留磁盘空间 {}:{}", path_text(dir), IoError::from_errno(err).message);
}

void release_space(const std::filesystem::path& dir, const std::filesystem::path& recordings_dir) {
  if (auto inside = fs::is_inside_no_follow(dir, recordings_dir); !inside || !*inside) return;
  std::error_code ec;
  std::filesystem::remove(reserve_path(dir), ec);
  if (ec) log::warn(kLogTarget, "无法释放录音预留的磁盘空间 {}:{}", path_text(dir), IoError::from(ec).message);
}

}  // namespace ostrel::recorder
