/*
 * Turns bytes into a C++ string literal, closing and reopening the quotes after each \x escape so
 * following hex digits cannot extend it.
 */
#include "ostrel/base/cpp_literal.hpp"

#include <fmt/format.h>

namespace ostrel {

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}\"\"", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace ostrel
