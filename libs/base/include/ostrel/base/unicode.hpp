// Unicode helpers over ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::unicode {

// Splits UTF-8 text at runs of Unicode white space; no empty pieces.
std::vector<std::string> split_whitespace(std::string_view text);

}  // namespace ostrel::unicode
