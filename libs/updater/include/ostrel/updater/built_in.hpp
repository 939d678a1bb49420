// The package kind this program was built with (OSTREL_UPDATE_PACKAGE_KIND), in the
// library ostrel::updater_built_in; none: this build does not update itself.
#pragma once

#include "ostrel/updater/platform.hpp"

#include <optional>

namespace ostrel::updater {

std::optional<PackageKind> built_in_package_kind();

}  // namespace ostrel::updater
