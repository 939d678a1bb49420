/*
 * Makes file changes durable, keeps files private and tests where paths lead, working on POSIX
 * descriptors and carrying errno out as IoError. A write starts in open_own_folder, whose
 * descriptor write_atomic then uses to create, rename and unlink, so all of it happens in one
 * folder even if that folder's path changes meanwhile. Tightening a tree walks it and strips group
 * and other permissions. Among the path functions, some refuse symbolic links and others resolve
 * them, so they are not interchangeable.
 */
#include "ostrel/base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::fs {
namespace {

IoResult<void> sync_opened(const char* path, int flags) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(IoError::from_errno(err));
  return {};
}

}  // namespace

IoResult<void> sync_dir(const stdfs::path& dir) { return sync_opened(dir.empty() ? "." : dir.c_str(), O_DIRECTORY); }

IoResult<void> sync_file(const stdfs::path& path) { return sync_opened(path.c_str(), 0); }

// On success the caller owns the descriptor and must close it. Ownership is read from the open
// descriptor, so the folder checked is the one used afterwards.
IoResult<int> open_own_folder(const stdfs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  IoResult<int> result = fd;
  if (::fstat(fd, &st) != 0) result = std::unexpected(IoError::from_errno(errno));
  else if (st.st_uid != ::geteuid())
    result = std::unexpected(IoError::other("the folder " + dir.string() + " is not the user's own"));
  if (!result) ::close(fd);
  return result;
}

// Readers see the old content or the new, never a part. An error does not prove the old content is
// still there, since the final folder sync runs after the rename.
IoResult<void> write_atomic(const stdfs::path& path, std::string_view bytes, unsigned mode,
                            std::string_view temporary_name) {
  const std::string name = path.filename();
  const std::string tmp = temporary_name.empty() ? name + ".tmp" : std::string(temporary_name);
  auto folder = open_own_folder(path.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const int dir = *folder;
  // A file left at the temporary name (a crash's, or a link planted there) is removed,
  // never written through: the new one is always created afresh.
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST && ::unlinkat(dir, tmp.c_str(), 0) == 0)
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const int err = errno;
    ::close(dir);
    return std::unexpected(IoError::from_errno(err));
  }
  IoResult<void> written = {};
  // The mode given to openat is reduced by the umask; this sets it exactly.
  if (::fchmod(fd, mode) != 0) written = std::unexpected(IoError::from_errno(errno));
  if (written) written = io::write_all(fd, bytes);
  // Synced before the rename, so a crash cannot leave the final name on data that never reached
  // the disk.
  if (written && ::fsync(fd) != 0) written = std::unexpected(IoError::from_errno(errno));
  ::close(fd);
  if (written && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
    written = std::unexpected(IoError::from_errno(errno));
  if (!written) ::unlinkat(dir, tmp.c_str(), 0);
  else if (::fsync(dir) != 0) written = std::unexpected(IoError::from_errno(errno));
  ::close(dir);
  return written;
}

namespace {

// Opened without following a link, so the mode changed is that of what was checked;
// a device, pipe or socket is left alone (an open could block on it).
bool tighten(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // A link (ELOOP) or an entry that has vanished (ENOENT) leaves nothing to tighten and counts as
  // done.
  if (fd < 0) return errno == ELOOP || errno == ENOENT;
  struct stat st {};
  bool done = ::fstat(fd, &st) == 0;
  // Only the group and other bits go: 0644 becomes 0600, 0755 becomes 0700.
  if (done && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077) != 0)
    done = ::fchmod(fd, st.st_mode & 07700) == 0;
  ::close(fd);
  return done;
}

}  // namespace

// Returns the paths that could not be tightened; a root that does not exist gives an empty list.
std::vector<stdfs::path> make_private(const stdfs::path& root) {
  std::vector<stdfs::path> failed;
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(root, ec))) return failed;
  if (!tighten(root)) failed.push_back(root);
  // Folders are tightened before they are entered, and the walk never follows a link.
  for (auto it = stdfs::recursive_directory_iterator(root, stdfs::directory_options::skip_permission_denied, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (!tighten(it->path())) failed.push_back(it->path());
  }
  // The walk stopped early, so the root stands for whatever was not reached.
  if (ec) failed.push_back(root);
  return failed;
}

// Opens one component at a time, each relative to the folder before it, so a link anywhere in the
// path fails, not just in the last place. The caller owns the descriptor.
IoResult<int> open_no_follow(const stdfs::path& path) {
  if (!path.is_absolute()) return std::unexpected(IoError::other("not an absolute path: " + path.string()));
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(IoError::from_errno(errno));
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.string());
  if (parts.empty()) {
    ::close(dir);
    return std::unexpected(IoError::from_errno(EISDIR));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Folders on the way need only search permission with O_PATH; O_NONBLOCK keeps the open from
    // waiting on a pipe without a writer.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = ::openat(dir, parts[i].c_str(), flags);
    const int err = errno;
    ::close(dir);
    if (next < 0) return std::unexpected(IoError::from_errno(err));
    dir = next;
  }
  return dir;
}

// Both paths must exist, as canonical resolves their links first. Whole components are compared:
// /a/bc is not inside /a/b.
IoResult<bool> is_inside(const stdfs::path& path, const stdfs::path& root) {
  std::error_code ec;
  auto p = stdfs::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  auto r = stdfs::canonical(root, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  // The root itself is not inside: something must remain after its components.
  return pi != p.end();
}

// Refuses a link only as the last component; links in parent folders are still resolved.
IoResult<bool> is_inside_no_follow(const stdfs::path& path, const stdfs::path& root) {
  std::error_code ec;
  if (stdfs::is_symlink(stdfs::symlink_status(path, ec))) return false;
  if (ec) return std::unexpected(IoError::from(ec));
  return is_inside(path, root);
}

// With neither dot nor slash allowed, an id cannot name a parent folder or another path.
bool valid_file_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

IoResult<std::string> read_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace ostrel::fs
