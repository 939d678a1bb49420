// Test support: a file that even root cannot open for writing. Permission bits do not
// stop root; the immutable attribute (FS_IMMUTABLE_FL, what `chattr +i` sets) does, on
// file systems that keep it (ext4, xfs, btrfs) and for a process allowed to set it
// (CAP_LINUX_IMMUTABLE, which root has outside a restricted container).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace ostrel::testing {

class WriteProtected {
 public:
  explicit WriteProtected(std::filesystem::path file) : file_(std::move(file)) {
    if (auto why = set_immutable(true); !why.empty()) failure_ = "cannot make " + file_.string() + " immutable: " + why;
  }
  // Cleared again, so the file can be removed with its folder.
  ~WriteProtected() {
    if (failure_.empty()) set_immutable(false);
  }
  WriteProtected(const WriteProtected&) = delete;
  WriteProtected& operator=(const WriteProtected&) = delete;
  WriteProtected(WriteProtected&& other) noexcept
      : file_(std::move(other.file_)), failure_(std::exchange(other.failure_, "moved")) {}

  // Empty when the file is protected; otherwise why it is not.
  const std::string& failure() const { return failure_; }

 private:
  std::string set_immutable(bool on) const {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    int flags = 0;
    std::string why;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      why = std::strerror(errno);
    } else {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) why = std::strerror(errno);
    }
    ::close(fd);
    return why;
  }

  std::filesystem::path file_;
  std::string failure_;
};

}  // namespace ostrel::testing
