// The process's logging set-up: INFO and above to standard output and to
// "<product>.log" in the log folder, capped at 40,000 bytes.
#pragma once

#include "ostrel/base/log.hpp"
#include "ostrel/host/dirs.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::app {

// The PulseAudio client's event-loop module logs under this target; it is silenced.
inline constexpr std::string_view kPulseEventLoopTarget = "ostrel_audio::pulse::mainloop";

log::Config logging_config(const host::AppDirs& dirs, std::string_view product_name);

// Makes the client's folders private first (keep_private). Fails when the log folder
// or file cannot be set up.
std::expected<void, std::string> init_logging(const std::expected<host::AppDirs, std::string>& dirs,
                                              std::string_view product_name);

}  // namespace ostrel::app
