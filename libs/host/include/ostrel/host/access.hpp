// Access control of the shell components' commands: the permission manifests, the
// resolved grants and the authority that decides every "plugin:" call. The tables are
// generated at build time as constant data; the records here only point into them.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

struct ScopeEntry;

// A free-form scope value: null, boolean, number (integer or float), text, list, map.
struct ScopeItem {
  enum class Kind { Null, Boolean, Number, Text, List, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  bool is_float = false;
  std::int64_t integer = 0;
  double floating = 0;
  std::string_view text{};
  const ScopeItem* list = nullptr;
  std::size_t list_size = 0;
  const ScopeEntry* map = nullptr;  // keys ascending
  std::size_t map_size = 0;
};

struct ScopeEntry {
  std::string_view key;
  ScopeItem value;
};

json::Value to_json(const ScopeItem& item);

struct ScopeList {
  std::span<const ScopeItem> items;
};

struct AccessPermission {
  std::string_view identifier;
  std::optional<std::string_view> description;
  std::span<const std::string_view> allowed;
  std::span<const std::string_view> denied;
  const ScopeList* scope_allow = nullptr;  // null: absent
  const ScopeList* scope_deny = nullptr;
};

struct PermissionGroup {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> members;
};

struct AccessManifest {
  std::string_view component;  // the key of the manifest map
  std::optional<PermissionGroup> default_group;
  std::span<const AccessPermission> permissions;  // ascending identifier
  std::span<const PermissionGroup> groups;
};

enum class ExecutionContext { Local, Remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::string_view remote_url;  // Remote only
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::optional<std::uint64_t> scope;
};

struct GrantEntry {
  std::string_view key;  // "plugin:<component without core:>|<command>"
  std::span<const CommandGrant> grants;
};

struct RequestScope {
  std::uint64_t number = 0;  // the key; for a global scope unused
  std::span<const ScopeItem> allow;
  std::span<const ScopeItem> deny;
};

struct GlobalScope {
  std::string_view component;
  RequestScope scope;
};

struct AccessGrants {
  std::span<const GrantEntry> allow;  // ascending key
  std::span<const GrantEntry> deny;
  std::span<const RequestScope> scopes;  // ascending number
  std::span<const GlobalScope> global;
  bool app_manifest = false;
};

// Who calls: the delivering web view's window and view labels and what its page is.
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = true;          // one of the application's own pages
  std::string_view page_url;  // for a page that is not local
};

// The scope items a call carries, converted to JSON.
struct CallScope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

struct Admission {
  std::vector<const CommandGrant*> grants;  // empty for the program's own commands
  CallScope scope;
};

class AccessAuthority {
 public:
  // Grants nothing: every "plugin:" call is refused.
  AccessAuthority() = default;
  AccessAuthority(std::span<const AccessManifest> manifests, AccessGrants grants);

  // The program's own commands (no "plugin:" prefix) from a local page pass without a
  // look-up; everything else needs a grant whose context and labels match.
  std::optional<Admission> admit(std::string_view command, const Caller& caller) const;

  std::span<const AccessManifest> manifests() const { return manifests_; }
  const AccessGrants& grants() const { return grants_; }

 private:
  const GrantEntry* find(std::span<const GrantEntry> entries, std::string_view key) const;
  const RequestScope* scope(std::uint64_t number) const;

  std::span<const AccessManifest> manifests_;
  AccessGrants grants_;
};

// The answer to a refused call.
std::string refusal_text(std::string_view command, std::string_view window);

// Glob match of a whole text: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace ostrel::host
