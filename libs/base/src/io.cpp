#include "ostrel/base/io.hpp"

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

}  // namespace ostrel
