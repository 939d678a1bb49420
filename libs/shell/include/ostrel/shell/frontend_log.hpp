// Log lines the web application writes through `shell_log`.
#pragma once

#include "ostrel/base/log.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kFrontendTarget = "frontend";
inline constexpr std::size_t kFrontendMessageChars = 500;

// Exactly "error" and "warn" keep their level; any other text, "WARN" included, is INFO.
log::Level frontend_level(std::string_view level);

// The first 500 characters (not bytes); ill-formed UTF-8 shows as U+FFFD.
std::string frontend_message(std::string_view message);

}  // namespace ostrel::shell
