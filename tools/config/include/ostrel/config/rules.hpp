// The naming rules of the access-control data and the checks of single values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::config {

// "core", "core:" + name, or a plugin name: lower-case words joined by "-".
bool is_component_id(std::string_view id);
// Lower-case words joined by "_".
bool is_command_name(std::string_view name);
// "allow-" or "deny-" and lower-case words joined by "-".
bool is_permission_id(std::string_view id);

// The pair rule: "allow-"/"deny-" and the command with "_" turned into "-".
std::pair<std::string, std::string> permission_pair(std::string_view command);

// "plugin:" + the component identifier without "core:" + "|" + the command.
std::string allow_key(std::string_view component, std::string_view command);

// A qualified reference splits at its last ":" into component and identifier; a bare
// one has no component.
struct Reference {
  std::string component;  // empty: the referring component
  std::string identifier;
};
Reference split_reference(std::string_view reference);

// A label pattern with a glob character would admit windows nobody listed.
bool has_wildcard(std::string_view label);

// MAJOR.MINOR.PATCH with optional "-pre-release" and "+build", no leading zeros.
bool is_semver(std::string_view text);

// Why an update endpoint is unusable (https only, path "/client/release/latest.json",
// no query, fragment or user info); none when it is fine.
std::optional<std::string> endpoint_problem(std::string_view url);
// Why an update key is unusable: 152 characters of standard base64 holding a
// minisign public-key file (a comment line and a key line of an Ed25519 key).
std::optional<std::string> pubkey_problem(std::string_view key);

// A reverse-domain identifier: lower-case labels joined by ".", the last "client".
bool is_app_identifier(std::string_view id);

}  // namespace ostrel::config
