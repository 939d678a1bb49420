// Input/output errors, shown as the operating system's description with its number:
// "No such file or directory (os error 2)".
#pragma once

#include <expected>
#include <string>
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

}  // namespace ostrel
