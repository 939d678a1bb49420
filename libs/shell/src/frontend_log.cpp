/*
 * Maps a level word to a log level, any unknown word counting as Info, and shortens messages to
 * kFrontendMessageChars.
 */
#include "ostrel/shell/frontend_log.hpp"

#include "ostrel/base/utf8.hpp"

namespace ostrel::shell {

log::Level frontend_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  return log::Level::Info;
}

std::string frontend_message(std::string_view message) { return utf8::lossy_prefix(message, kFrontendMessageChars); }

}  // namespace ostrel::shell
