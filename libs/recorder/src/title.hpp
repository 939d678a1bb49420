// Titles as the user types them: trimmed of Unicode white space, counted in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::recorder {

inline constexpr std::size_t kMaxTitleCodePoints = 200;

std::string trim_white_space(std::string_view text);
std::size_t code_points(std::string_view text);

}  // namespace ostrel::recorder
