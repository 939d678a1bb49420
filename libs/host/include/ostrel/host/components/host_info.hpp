// What the web application may ask about the host that shows it.
#pragma once

#include <string>

namespace ostrel::host {

// The version of the web engine the pages run in ("2.44.3"), as found at run time.
std::string host_version();

}  // namespace ostrel::host
