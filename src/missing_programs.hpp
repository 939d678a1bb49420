// Programs a feature runs that the client does not carry: without one on PATH that
// feature is off, which the start says once in the log, with the package to install.
#pragma once

namespace ostrel::app::missing_programs {

void log_at_start();

}  // namespace ostrel::app::missing_programs
