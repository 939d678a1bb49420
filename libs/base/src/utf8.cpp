/*
 * Cuts text to its first max_chars code points, decoding with ICU, and returns valid UTF-8 even
 * when the input is not.
 */
#include "ostrel/base/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ostrel::utf8 {

std::string lossy_prefix(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // ICU indexes with 32 bits; longer texts are read up to that length.
  const auto n =
      static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t i = 0;
  for (std::size_t taken = 0; i < n && taken < max_chars; ++taken) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i forward by at least one byte, even on ill-formed input, where c turns negative; so
    // the loop ends.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // U+FFFD counts towards max_chars: bytes 61 FF 62 with a limit of 2 give "a" and U+FFFD,
      // four bytes from two.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace ostrel::utf8
