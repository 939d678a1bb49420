#include "ostrel/base/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {

IoError IoError::from_errno(int err) {
  return IoError{err, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

IoError IoError::from(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_errno(ec.value());
  return IoError{0, ec.message()};
}

IoError IoError::other(std::string message) { return IoError{0, std::move(message)}; }

IoError IoError::with_context(const std::string& context) const { return IoError{code, context + ": " + message}; }

namespace io {

IoResult<void> write_all(std::string_view bytes, const WriteOnce& write) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(bytes.data() + done, bytes.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) {
      return std::unexpected(IoError::other("failed to write whole buffer: the write took 0 of " +
                                            std::to_string(bytes.size() - done) + " bytes"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> write_all(int fd, std::string_view bytes) {
  return write_all(bytes, [fd](const char* data, std::size_t size, std::size_t) { return ::write(fd, data, size); });
}

}  // namespace io

}  // namespace ostrel
