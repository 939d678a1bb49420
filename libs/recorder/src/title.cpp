/*
 * Trims and measures UTF-8 text by code point with ICU's macros, so multi-byte characters are
 * never split.
 */
#include "title.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ostrel::recorder {
namespace {

// ICU's macros give a negative value for ill-formed bytes; these count as text and end the
// trimming.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    // Steps back from the end but not past `begin`, so text of only white space yields an empty
    // string.
    U8_PREV(s, begin, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t code_points(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  // `U8_NEXT` advances `i`, so "é" in two bytes counts once.
  for (std::int32_t i = 0; i < length; ++count) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return count;
}

}  // namespace ostrel::recorder
