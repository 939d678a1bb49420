/*
 * Reports the version of the WebKitGTK library in use at run time, as major.minor.micro text.
 */
#include "ostrel/host/components/host_info.hpp"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace ostrel::host {

std::string host_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace ostrel::host
