/*
 * Takes a package from download to installation: it makes a throwaway folder, streams the package
 * to disk, then either swaps the AppImage file or hands a deb or rpm to the system's package
 * manager through pkexec. Each step returns its failure as text for the user. No signature is
 * checked here, so the caller must verify the package between the download and either install
 * step. A DownloadFolder has to outlive the use of a package stored in it, because its destructor
 * deletes the contents.
 */
#include "install.hpp"

#include "status_text.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::updater {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kCopyPiece = 1u << 20;

std::string errno_text(int err) { return IoError::from_errno(err).message; }

// Repeats the write because one call may take only part of the data: if 4 of 10 bytes are
// accepted, the next call starts at data + 4 with 6 left. An interrupting signal just retries; on
// another error it returns false and leaves errno for the caller's message.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Owns one descriptor. A negative value means none, so a failed ::open can be wrapped first and
// tested through get(). Copying is deleted because two owners would close the same number twice;
// close() stores -1 for the same reason, leaving the destructor nothing to do.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting a failure (a late write error shows here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace

Step<DownloadFolder> DownloadFolder::create(const stdfs::path& cache_dir) {
  // A relative folder would put the download wherever the process happens to run.
  if (!cache_dir.is_absolute()) return std::unexpected(fmt::format("缓存目录无效: \"{}\"", cache_dir.string()));
  const stdfs::path parent = cache_dir / "updates";
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("无法创建下载目录 {}: {}", parent.string(), IoError::from(ec).message));
  // mkdtemp writes the chosen name over the six X characters, so `pattern` has to be writable and
  // holds the real path afterwards.
  std::string pattern = (parent / "download-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("无法创建下载目录 {}: {}", parent.string(), errno_text(errno)));
  return DownloadFolder(pattern);
}

// Leaves the source with an empty path, so its destructor returns at once instead of deleting the
// folder the new owner is using.
DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

DownloadFolder::~DownloadFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  stdfs::remove_all(path_, ec);
  stdfs::remove(path_.parent_path(), ec);  // only when empty: another download may be using it
}

Step<void> download_package(const http::Client& client, const std::string& url, const stdfs::path& target,
                            std::uint64_t cap, const EventSink& emit, std::stop_token stop) {
  // O_EXCL refuses a name that already exists, even as a symbolic link, so the body cannot land in
  // another file.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(fmt::format("无法写入安装包: {}", errno_text(errno)));

  std::uint64_t done = 0;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> failure;
  auto sink = [&](const http::Head& head, std::string_view piece) {
    announced = head.content_length;
    // Tested before writing, so the file never grows past `cap`: with a cap of 100 and 90 bytes
    // done, a piece of 10 passes and one of 11 is refused. The running sum also covers a body with
    // no announced length.
    if ((announced && *announced > cap) || done + piece.size() > cap) {
      failure = fmt::format("安装包超过 {} 字节的上限", cap);
      return false;
    }
    if (!write_all(out.get(), piece.data(), piece.size())) {
      failure = fmt::format("无法写入安装包: {}", errno_text(errno));
      return false;
    }
    done += piece.size();
    if (emit) emit(std::string(kProgressEvent), Progress{done, announced}.to_json());
    return true;
  };
  auto response = client.stream(
      {.url = url, .headers = {{"Accept", "application/octet-stream"}}, .follow_redirects = true, .https_only = true},
      sink, {.stop = stop});
  // Looked at before `response`, so the sink's own reason is reported whatever the client returns
  // after a refused piece.
  if (failure) return std::unexpected(*failure);
  if (!response) {
    if (response.error().kind == http::ErrorKind::Cancelled) return std::unexpected("已取消");
    return std::unexpected("下载安装包失败: " + response.error().message);
  }
  if (!response->success()) return std::unexpected("下载安装包失败: 服务器返回 " + status_text(response->status));
  if (announced && done != *announced)
    return std::unexpected(fmt::format("安装包不完整: 收到 {} 字节,应为 {} 字节", done, *announced));
  if (!out.close()) return std::unexpected(fmt::format("无法写入安装包: {}", errno_text(errno)));
  return {};
}

Step<void> replace_appimage(const stdfs::path& appimage, int package_fd) {
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(appimage, ec);
  if (ec)
    return std::unexpected(
        fmt::format("找不到正在运行的 AppImage {}: {}", appimage.string(), IoError::from(ec).message));
  if (!stdfs::is_regular_file(target, ec)) return std::unexpected(fmt::format("{} 不是普通文件", target.string()));

  // Placed in the target's own folder because rename cannot cross file systems. The random part
  // keeps names apart, as in `.App.AppImage.1a2b3c4d.tmp` for `App.AppImage`.
  const stdfs::path temp =
      target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), uuid_v4().substr(0, 8));
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0)
    return std::unexpected(fmt::format("无法在 {} 创建临时文件: {}", target.parent_path().string(), errno_text(errno)));
  // Removes the temporary file on every early return below. `keep` is set only after the rename,
  // when the file has taken the target's name.
  struct Discard {
    const stdfs::path& path;
    bool keep = false;
    ~Discard() {
      if (!keep) ::unlink(path.c_str());
    }
  } discard{temp};

  auto failed = [&](const char* what) { return std::unexpected(fmt::format("{}失败: {}", what, errno_text(errno))); };
  std::vector<char> buffer(kCopyPiece);
  // pread works from its own offset, so the copy starts at byte 0 wherever the descriptor's
  // position stands, and leaves that position unchanged.
  for (off_t at = 0;;) {
    ssize_t got = ::pread(package_fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("读取安装包");
    if (got == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(got))) return failed("写入新的 AppImage ");
    at += got;
  }
  // Mode and contents are settled before the rename: the file is executable as soon as it appears
  // under the target's name, and a crash cannot leave that name on data that was never synced.
  if (::fchmod(out.get(), 0755) != 0) return failed("设置 AppImage 权限");
  if (::fsync(out.get()) != 0) return failed("同步新的 AppImage ");
  if (!out.close()) return failed("写入新的 AppImage ");
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed("替换 AppImage ");
  discard.keep = true;
  // The new file is in place; a failed folder sync only weakens crash safety.
  (void)fs::sync_dir(target.parent_path());
  return {};
}

Step<void> run_package_manager(PackageKind kind, const stdfs::path& package, std::chrono::milliseconds deadline,
                               std::stop_token stop) {
  // Any kind other than Deb takes the rpm branch, so an AppImage must go to replace_appimage
  // instead.
  const bool deb = kind == PackageKind::Deb;
  std::vector<std::string> args = deb ? std::vector<std::string>{"dpkg", "-i", package.string()}
                                      : std::vector<std::string>{"rpm", "-U", package.string()};
  const std::string command = fmt::format("pkexec {} {}", args[0], args[1]);
  auto result = process::run({.program = "pkexec",
                              .args = args,
                              .deadline = deadline,
                              .out = process::Capture::none(),
                              .err = process::Capture::last(8, 4u << 10)},
                             stop);
  if (!result) return std::unexpected(fmt::format("无法运行 {}: {}", command, result.error().message));
  std::string tail;
  for (const auto& line : result->err) tail += (tail.empty() ? "" : "\n") + line;
  using End = process::Result::End;
  // `code` is read by how the process ended: an exit status for Exited, a signal number for
  // Signaled.
  switch (result->end) {
    case End::Exited:
      if (result->code == 0) return {};
      // pkexec's own codes: 126 the authorisation dialog was dismissed, 127 not authorised.
      if (result->code == 126 || result->code == 127)
        return std::unexpected(fmt::format("未获得安装授权({} 退出码 {})", command, result->code));
      return std::unexpected(fmt::format("{} 失败(退出码 {}): {}", command, result->code, tail));
    case End::Signaled: return std::unexpected(fmt::format("{} 被信号 {} 终止", command, result->code));
    case End::TimedOut: return std::unexpected(fmt::format("{} 超过 {} 秒未完成", command, deadline.count() / 1000));
    case End::Cancelled: return std::unexpected("已取消");
  }
  return std::unexpected(command + " 失败");
}

}  // namespace ostrel::updater
