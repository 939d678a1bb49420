// The constant data that ostrel-config generates from config/ for one executable:
// the permission manifests, the resolved grants, the default window icon and the
// package identity's texts, beside the shell configuration.
#pragma once

#include "ostrel/host/access.hpp"
#include "ostrel/host/config.hpp"

#include <span>
#include <string_view>

namespace ostrel::host {

struct ShellTables {
  std::span<const AccessManifest> manifests;  // ascending component identifier
  AccessGrants grants;
  Image default_window_icon;
  std::string_view package_name;
  std::string_view description;
  std::string_view authors;
};

}  // namespace ostrel::host

namespace ostrel::generated {

// Defined by the generated source linked into the executable (or test).
host::ShellConfig shell_config();
const host::ShellTables& shell_tables();

}  // namespace ostrel::generated
