#include "ostrel/logto/store.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace ostrel::logto {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr std::string_view kStoreLogTarget = "ostrel_logto::store";

// The folder and its parents; the folder itself only its owner may enter, also when an
// earlier version made it more open. A link in its place, or a folder of another user,
// is refused: the tokens would go where someone else decides.
IoResult<void> private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  auto folder = fs::open_own_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  struct stat st {};
  IoResult<void> result = {};
  if (::fstat(*folder, &st) != 0) result = std::unexpected(IoError::from_errno(errno));
  else if ((st.st_mode & 07777) != kFolderMode && ::fchmod(*folder, kFolderMode) != 0)
    result = std::unexpected(IoError::from_errno(errno));
  ::close(*folder);
  return result;
}

// Why a token file may not be trusted: it or its folder belongs to someone else, its
// folder is a link or open to others' writes, or others may read or write the file.
std::optional<std::string> untrusted(const std::filesystem::path& path) {
  auto folder = fs::open_own_folder(path.parent_path());
  if (!folder) return folder.error().code == ENOENT ? std::nullopt : std::optional(folder.error().message);
  struct stat dir {
  }, file{};
  std::optional<std::string> why;
  if (::fstat(*folder, &dir) != 0) why = IoError::from_errno(errno).message;
  else if (dir.st_mode & (S_IWGRP | S_IWOTH)) why = "its folder is writable by others";
  else if (::fstatat(*folder, path.filename().c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) why = IoError::from_errno(errno).message;
  } else if (S_ISLNK(file.st_mode)) why = "it is a symbolic link";
  else if (file.st_uid != ::geteuid()) why = "it is not the user's own";
  else if (file.st_mode & (S_IRWXG | S_IRWXO)) why = "others may read or write it";
  ::close(*folder);
  return why;
}

IoResult<void> remove_if_present(int folder, const std::filesystem::path& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

LogtoError storage_err(const IoError& error) { return LogtoError::storage(error.message); }

FileStore::FileStore(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path FileStore::temporary_path() const {
  auto tmp = path_;
  return tmp.replace_extension("tmp");
}

Result<std::optional<std::string>> FileStore::load() const {
  if (auto why = untrusted(path_)) {
    log::warn(kStoreLogTarget, "令牌文件不可信,以未登录状态启动:{}", *why);
    return std::unexpected(storage_err(IoError::other(*why)));
  }
  auto text = fs::read_file(path_);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<std::string>{};
    return std::unexpected(storage_err(text.error()));
  }
  if (utf8::lossy_prefix(*text, std::numeric_limits<std::size_t>::max()) != *text)
    return std::unexpected(storage_err(IoError::other("stream did not contain valid UTF-8")));
  return std::optional<std::string>{std::move(*text)};
}

Result<void> FileStore::save(std::string_view bytes) const {
  if (auto dir = private_folder(path_.parent_path()); !dir) return std::unexpected(storage_err(dir.error()));
  if (auto written = fs::write_atomic(path_, bytes, kFileMode, temporary_path().filename().string()); !written)
    return std::unexpected(storage_err(written.error()));
  return {};
}

Result<void> FileStore::clear() const {
  auto folder = fs::open_own_folder(path_.parent_path());
  if (!folder) {
    if (folder.error().code == ENOENT) return {};
    return std::unexpected(storage_err(folder.error()));
  }
  // A temporary left by a crash holds tokens too.
  auto file = remove_if_present(*folder, path_.filename());
  auto tmp = remove_if_present(*folder, temporary_path().filename());
  ::close(*folder);
  if (!file) return std::unexpected(storage_err(file.error()));
  if (!tmp) return std::unexpected(storage_err(tmp.error()));
  return {};
}

}  // namespace ostrel::logto
