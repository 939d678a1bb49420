// Unicode helpers over ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::unicode {

// Splits UTF-8 text at runs of Unicode white space; no empty pieces.
std::vector<std::string> split_whitespace(std::string_view text);

// The text without the Unicode white space at both ends. An ill-formed sequence is not
// white space, so trimming stops at it.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, the same in every locale ("ÄSTHETIK" -> "ästhetik",
// "İ" -> "i̇"). Ill-formed sequences come out as U+FFFD.
std::string to_lower(std::string_view text);

// Code points in the text; each ill-formed sequence counts as one.
std::size_t code_points(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

}  // namespace ostrel::unicode
