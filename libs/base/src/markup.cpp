/*
 * Turns arbitrary bytes into text that can stand in markup. The walk takes one code point at a
 * time, so ordinary UTF-8 is copied through unchanged, while markup characters, control characters
 * and malformed bytes are replaced on the way.
 */
#include "ostrel/base/markup.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ostrel::markup {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool needs_reference(UChar32 c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with 32 bits; a notification body is far shorter.
  const auto n =
      static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Zero is NUL and a negative value marks malformed bytes; neither can be written as a
        // character reference, so both become kReplacement. A control such as 0x1b goes out as
        // "&#x1b;".
        if (c <= 0) out += kReplacement;
        else if (needs_reference(c)) out += fmt::format("&#x{:x};", static_cast<std::uint32_t>(c));
        else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace ostrel::markup
