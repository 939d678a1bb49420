// Text placed inside markup that a desktop service renders (notification bodies): the
// service must show it as it is, never interpret it.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::markup {

// &, <, >, ' and " become entities; control characters other than tab, line feed and
// carriage return become character references; NUL and ill-formed UTF-8 become U+FFFD,
// since markup cannot carry them.
std::string escape_text(std::string_view text);

}  // namespace ostrel::markup
