// What the user is told of a recording's failure that no command answers (a start from
// the tray, the shortcuts or the widget; a recording that had to stop by itself): every
// page gets "recording://error" with {code, message}, the desktop a notification.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/host/app.hpp"

namespace ostrel::app::recording_notices {

void report_error(host::App& app, const CommandError& error);
// The desktop notification alone, under the web application's title for failures.
void notify_failure(host::App& app, const std::string& message);

}  // namespace ostrel::app::recording_notices
