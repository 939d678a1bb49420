// Text received from outside as bytes, made fit to show: UTF-8 with every ill-formed
// sequence replaced by U+FFFD (one per maximal ill-formed subpart).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::utf8 {

// The first `max_chars` characters (code points) of `bytes` read as lossy UTF-8.
std::string lossy_prefix(std::string_view bytes, std::size_t max_chars);

}  // namespace ostrel::utf8
