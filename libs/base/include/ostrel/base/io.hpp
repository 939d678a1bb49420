// Input/output errors, shown as the operating system's description with its number:
// "No such file or directory (os error 2)".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel {

struct IoError {
  int code = 0;  // errno, or 0 for a failure that has none
  std::string message;

  static IoError from_errno(int err);
  static IoError from(const std::error_code& ec);
  static IoError other(std::string message);
  // The errno-based text with some context in front: "{context}: {text}".
  IoError with_context(const std::string& context) const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

namespace io {

// One write of at most `size` bytes at `offset` bytes into the whole write, with the
// contract of write(2): the count taken, or -1 with errno set.
using WriteOnce = std::function<ssize_t(const char* data, std::size_t size, std::size_t offset)>;

// Writes every byte, again after a partial write or EINTR. A write that takes no bytes
// would be retried for ever: it fails as an I/O error instead.
IoResult<void> write_all(std::string_view bytes, const WriteOnce& write);
// Through write(2).
IoResult<void> write_all(int fd, std::string_view bytes);

}  // namespace io

}  // namespace ostrel
