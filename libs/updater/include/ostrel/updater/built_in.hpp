// The updater settings this program was built with (library ostrel::updater_built_in):
// OSTREL_UPDATE_ENDPOINT, OSTREL_UPDATE_PUBKEY and OSTREL_UPDATE_PACKAGE_KIND.
#pragma once

#include "ostrel/updater/platform.hpp"

#include <optional>
#include <string_view>

namespace ostrel::updater {

struct BuiltIn {
  std::string_view endpoints;
  std::string_view pubkey;
  std::optional<PackageKind> kind;
};

const BuiltIn& built_in();

}  // namespace ostrel::updater
