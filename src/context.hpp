// The application context: everything the host needs to know before it starts,
// generated at build time from config/ (ostrel-config) and assembled here once.
#pragma once

#include "ostrel/host/app.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::app {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

// Parses MAJOR.MINOR.PATCH[-pre-release][+build]; none for anything else.
std::optional<SemanticVersion> parse_semver(std::string_view text);
std::string to_string(const SemanticVersion& version);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  host::AppConfig shell;  // the configuration, icon, authority and assets the host runs with
  PackageIdentity package;
};

// The deep-link plugin's first scheme ("ostrel"); empty without a deep-link entry.
std::string deep_link_scheme(const host::PluginSettings& plugins);

// Assembles the context from the generated configuration; throws when the version
// is not a semantic version.
AppContext build_context(const host::AssetTable& assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. The
// error is the line to print before exiting with status 101.
std::expected<AppContext, std::string> build_context_on_own_thread(const host::AssetTable& assets);

}  // namespace ostrel::app
