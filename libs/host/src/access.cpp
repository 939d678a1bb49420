/*
 * Decides whether a page's call of a command is admitted and gathers the request scope that goes
 * with it. `admit` is the entry point: it checks denials first, then collects the allowing grants
 * that fit the caller, then adds the component-wide scopes. The grant tables are read by binary
 * search, so they must stay sorted by key and by number. An admission points into those tables,
 * while its scope items are JSON made by `to_json`.
 */
#include "ostrel/host/access.hpp"

#include <algorithm>

namespace ostrel::host {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, label); });
}

// A local grant fits only local callers and a remote grant only the others, so a remote URL
// pattern that happens to match a local page's address still gives it nothing.
bool context_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context == ExecutionContext::Local) return caller.local;
  return !caller.local && glob_match(grant.remote_url, caller.page_url);
}

// A match on either the web view's label or the window's is enough. A grant with both lists empty
// admits nobody, since `any_of` over nothing is false.
bool grant_admits(const CommandGrant& grant, const Caller& caller) {
  return context_matches(grant, caller) &&
         (any_matches(grant.webviews, caller.webview) || any_matches(grant.windows, caller.window));
}

}  // namespace

json::Value to_json(const ScopeItem& item) {
  switch (item.kind) {
    case ScopeItem::Kind::Null: return json::Value();
    case ScopeItem::Kind::Boolean: return json::Value(item.boolean);
    case ScopeItem::Kind::Number: return item.is_float ? json::Value(item.floating) : json::Value(item.integer);
    case ScopeItem::Kind::Text: return json::Value(std::string(item.text));
    case ScopeItem::Kind::List: {
      json::Value out = json::Value::array();
      for (std::size_t i = 0; i < item.list_size; ++i) out.push_back(to_json(item.list[i]));
      return out;
    }
    case ScopeItem::Kind::Map: {
      json::Value out = json::Value::object();
      for (std::size_t i = 0; i < item.map_size; ++i) out[std::string(item.map[i].key)] = to_json(item.map[i].value);
      return out;
    }
  }
  return json::Value();
}

AccessAuthority::AccessAuthority(std::span<const AccessManifest> manifests, AccessGrants grants)
    : manifests_(manifests), grants_(grants) {}

const GrantEntry* AccessAuthority::find(std::span<const GrantEntry> entries, std::string_view key) const {
  // `lower_bound` stops at the first key not less than the one sought, which may be a different
  // key, hence the equality test before the entry is returned.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const GrantEntry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

const RequestScope* AccessAuthority::scope(std::uint64_t number) const {
  auto it = std::lower_bound(grants_.scopes.begin(), grants_.scopes.end(), number,
                             [](const RequestScope& s, std::uint64_t n) { return s.number < n; });
  return it != grants_.scopes.end() && it->number == number ? &*it : nullptr;
}

std::optional<Admission> AccessAuthority::admit(std::string_view command, const Caller& caller) const {
  // With no application manifest, a local page may call the application's own commands freely. The
  // admission is empty, with no grants and no scope, and the tables below are not consulted.
  if (!command.starts_with(kPluginPrefix) && caller.local && !grants_.app_manifest) return Admission{};
  if (const GrantEntry* denied = find(grants_.deny, command))
    for (const auto& grant : denied->grants)
      if (context_matches(grant, caller)) return std::nullopt;
  const GrantEntry* entry = find(grants_.allow, command);
  if (!entry) return std::nullopt;
  Admission admission;
  for (const auto& grant : entry->grants) {
    if (!grant_admits(grant, caller)) continue;
    admission.grants.push_back(&grant);
    // A grant without a scope still counts as admitting; it just adds no items.
    if (!grant.scope) continue;
    if (const RequestScope* s = scope(*grant.scope)) {
      for (const auto& item : s->allow) admission.scope.allow.push_back(to_json(item));
      for (const auto& item : s->deny) admission.scope.deny.push_back(to_json(item));
    }
  }
  if (admission.grants.empty()) return std::nullopt;
  // A component-wide scope applies to every command of its component.
  auto bar = command.find('|');
  // For "plugin:http|fetch" the prefix is 7 long and the bar sits at 11, so 4 characters are
  // taken: "http".
  const std::string_view component = command.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
  for (const auto& global : grants_.global) {
    std::string_view name = global.component;
    // A component listed as "core:window" is called as "plugin:window|...", so the 5 characters of
    // "core:" go before comparing.
    if (name.starts_with("core:")) name.remove_prefix(5);
    if (name != component) continue;
    for (const auto& item : global.scope.allow) admission.scope.allow.push_back(to_json(item));
    for (const auto& item : global.scope.deny) admission.scope.deny.push_back(to_json(item));
  }
  return admission;
}

std::string refusal_text(std::string_view command, std::string_view window) {
  return "Command " + std::string(command) + " not allowed in window " + std::string(window);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching restarts after it. With "a*c" on
      // "abcc", the star first takes nothing, then "b", then "bc", and the final "c" matches at
      // the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ostrel::host
