#include "ostrel/logto/store.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace ostrel::logto {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The folder and its parents; the folder itself only its owner may enter, also when an
// earlier version made it more open.
IoResult<void> private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  if ((st.st_mode & 07777) != kFolderMode && ::chmod(dir.c_str(), kFolderMode) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

IoResult<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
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
  if (auto written = fs::write_atomic(path_, bytes, kFileMode, temporary_path()); !written)
    return std::unexpected(storage_err(written.error()));
  return {};
}

Result<void> FileStore::clear() const {
  // A temporary left by a crash holds tokens too.
  auto file = remove_if_present(path_);
  auto tmp = remove_if_present(temporary_path());
  if (!file) return std::unexpected(storage_err(file.error()));
  if (!tmp) return std::unexpected(storage_err(tmp.error()));
  return {};
}

}  // namespace ostrel::logto
