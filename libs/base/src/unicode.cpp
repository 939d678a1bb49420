/*
 * Splits, trims, lowercases, counts and validates UTF-8 text with ICU. The scans share one
 * convention: U8_NEXT moves the index past a whole sequence and gives a negative code point for
 * malformed bytes. Texts have to be shorter than 2^31 bytes, as the indexes are 32 bits wide.
 */
#include "ostrel/base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace ostrel::unicode {
namespace {

// Malformed bytes arrive as a negative value and count as text, so splitting and trimming keep
// them.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::int32_t length_of(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

}  // namespace

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  const auto* s = bytes_of(text);
  const auto length = length_of(text);
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (is_white_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = bytes_of(text);
  const auto length = length_of(text);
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
    U8_PREV(s, begin, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  // Still a view of the caller's bytes, valid only as long as they are. For white space alone
  // begin has reached the length, and the view is empty.
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
  // Process and stream names are nearly always ASCII, and looked up many times a second.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length_of(text)));
  // The root locale keeps the result independent of the user's language: under Turkish rules "I"
  // would become a dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::size_t code_points(std::string_view text) {
  const auto* s = bytes_of(text);
  const auto length = length_of(text);
  std::size_t count = 0;
  // Each step takes a whole sequence, so the three bytes of "aé" count as 2; a malformed sequence
  // is counted too.
  for (std::int32_t i = 0; i < length; ++count) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = bytes_of(bytes);
  const auto length = length_of(bytes);
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace ostrel::unicode
