// The application configuration as the build-time tool reads, checks and resolves it:
// the shell configuration, the permission manifests of the shell components, the
// grant definitions of the windows and the allow-list they resolve to.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::config {

// A fault in a data file: which file, which item in it, what is wrong.
struct Error {
  std::string file;
  std::string item;
  std::string message;
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
};

struct Group {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // references, in their own order
};

struct Manifest {
  std::string component;
  std::string file;  // where it was read, for messages
  std::optional<Group> default_group;
  std::map<std::string, Permission> permissions;  // ascending identifier
};

using ManifestMap = std::map<std::string, Manifest>;  // ascending component identifier

// One reference of a grant definition, optionally with a scope of its own.
struct GrantReference {
  std::string reference;
  std::optional<std::vector<json::Value>> allow;
  std::optional<std::vector<json::Value>> deny;
};

struct GrantDefinition {
  std::string file;
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<GrantReference> references;
};

struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope;
};

struct Scope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

struct Resolved {
  std::map<std::string, std::vector<Grant>> allow;  // ascending key
  std::map<std::string, std::vector<Grant>> deny;
  std::map<std::uint64_t, Scope> scopes;
};

// The updater's build settings; both or neither.
struct UpdateSettings {
  std::string endpoint;
  std::string pubkey;
};

struct ShellData {
  // Every section with every default filled in, in the order the host declares it.
  json::Value shell;
  json::Value package;                   // name, description, authors
  std::vector<unsigned char> icon_rgba;  // of icons[0]
  int icon_width = 0;
  int icon_height = 0;
};

struct Everything {
  ShellData shell;
  ManifestMap manifests;
  Resolved resolved;
  bool use_dev_server = false;
};

}  // namespace ostrel::config
