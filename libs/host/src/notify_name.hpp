// The application name that notifications carry, set once at start.
#pragma once

#include <string>

namespace ostrel::host {

void set_notification_app_name(std::string name);

}  // namespace ostrel::host
