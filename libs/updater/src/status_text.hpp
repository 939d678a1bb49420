// An HTTP status as the user reads it in a failure: "404 Not Found".
#pragma once

#include "ostrel/base/http.hpp"

#include <fmt/format.h>

#include <string>

namespace ostrel::updater {

inline std::string status_text(int status) {
  auto reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason ? *reason : "<unknown status code>");
}

}  // namespace ostrel::updater
