// Text as a C++ string literal, for build tools that write sources: quotes and
// backslashes escaped, every byte outside printable ASCII as a hex escape closed by
// an empty "" so the next character cannot extend it.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

std::string cpp_string_literal(std::string_view text);

}  // namespace ostrel
