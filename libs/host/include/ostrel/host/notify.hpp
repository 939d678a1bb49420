// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications).
#pragma once

#include <string_view>

namespace ostrel::host {

// Sends one notification and returns at once, from any thread: no reply is awaited,
// and the first call's connection to the bus is bounded. A missing bus or service is
// ignored. The body is markup-escaped, since servers render it as markup.
void notify(std::string_view title, std::string_view body);

}  // namespace ostrel::host
