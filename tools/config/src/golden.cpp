/*
 * Renders a loaded configuration as plain text, opening with a table of totals. golden_text takes
 * the totals from counts and then walks the shell, the manifests and the resolved access lists
 * section by section. Both functions index the shell's JSON by fixed keys without testing for
 * them, so they rely on load_shell having filled in absent ones. Helpers in the unnamed namespace
 * give lists and grants one fixed form.
 */
#include "ostrel/config/output.hpp"

namespace ostrel::config {
namespace {

// Items are joined without quotes: the two texts a and b give "[a, b]", and an empty list gives
// "[]".
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

std::string items(const std::vector<json::Value>& values) {
  std::string out = "[";
  // The sorted dump keeps the key order inside a scope item from changing the text.
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + json::dump_sorted(values[i]);
  return out + "]";
}

std::string grant_text(const Grant& g) {
  std::string out = "local windows " + list(g.windows);
  // Absent parts leave no trace: window "main", no webviews and scope 3 give "local windows [main]
  // scope 3".
  if (!g.webviews.empty()) out += " webviews " + list(g.webviews);
  if (g.scope) out += " scope " + std::to_string(*g.scope);
  return out;
}

}  // namespace

std::map<std::string, std::size_t> counts(const Everything& all) {
  std::map<std::string, std::size_t> out;
  const auto& shell = all.shell.shell;
  out["windows"] = shell["app"]["windows"].size();
  out["directives"] = shell["security"]["csp"].size();
  out["asset patterns"] = shell["security"]["assetScope"].size();
  out["icons"] = shell["packaging"]["icons"].size();
  out["plugin settings"] = shell["plugins"].size();
  out["manifests"] = all.manifests.size();
  std::size_t permissions = 0, grants = 0;
  for (const auto& [id, m] : all.manifests) permissions += m.permissions.size();
  // A grant filed under two command keys counts twice; deny-list entries are not part of this sum.
  for (const auto& [key, g] : all.resolved.allow) grants += g.size();
  out["permissions"] = permissions;
  out["allow-list keys"] = all.resolved.allow.size();
  out["grants"] = grants;
  out["request scopes"] = all.resolved.scopes.size();
  out["default icon bytes"] = all.shell.icon_rgba.size();
  return out;
}

std::string golden_text(const Everything& all) {
  std::string out = "# counts\n";
  // The map yields the names in alphabetical order, so the lines do not follow the order of
  // assignment in counts.
  for (const auto& [name, n] : counts(all)) out += name + " " + std::to_string(n) + "\n";
  const auto& shell = all.shell.shell;
  out += "\n# identity\n";
  for (auto key : {"identifier", "productName", "mainBinaryName", "version"})
    out += std::string(key) + " " + shell[key].dump() + "\n";
  for (auto it = all.shell.package.begin(); it != all.shell.package.end(); ++it)
    out += "package." + it.key() + " " + it->dump() + "\n";
  for (const auto& window : shell["app"]["windows"]) {
    out += "\n# window " + window["label"].get<std::string>() + "\n";
    for (auto it = window.begin(); it != window.end(); ++it) out += it.key() + " " + it->dump() + "\n";
  }
  out += "\n# application\n";
  for (auto it = shell["app"].begin(); it != shell["app"].end(); ++it)
    if (it.key() != "windows") out += it.key() + " " + it->dump() + "\n";
  out += "\n# security\n";
  // read_policy has joined source lists into single strings, so a directive can be read as text
  // here.
  for (auto it = shell["security"]["csp"].begin(); it != shell["security"]["csp"].end(); ++it)
    out += "csp " + it.key() + " " + it->get<std::string>() + "\n";
  for (auto it = shell["security"].begin(); it != shell["security"].end(); ++it)
    if (it.key() != "csp") out += it.key() + " " + it->dump() + "\n";
  for (auto section : {"build", "packaging"}) {
    out += "\n# " + std::string(section) + "\n";
    for (auto it = shell[section].begin(); it != shell[section].end(); ++it)
      out += it.key() + " " + json::dump_sorted(*it) + "\n";
  }
  out += "\n# plugins\n";
  for (auto it = shell["plugins"].begin(); it != shell["plugins"].end(); ++it)
    out += it.key() + " " + it->dump() + "\n";
  for (const auto& [component, m] : all.manifests) {
    out += "\n# manifest " + component + "\n";
    if (m.default_group) out += "default " + list(m.default_group->members) + "\n";
    for (const auto& [id, p] : m.permissions) {
      out += id + " allow " + list(p.allowed) + " deny " + list(p.denied);
      // A stated but empty scope list prints as "[]", an absent one prints nothing.
      if (p.scope_allow) out += " scope-allow " + items(*p.scope_allow);
      if (p.scope_deny) out += " scope-deny " + items(*p.scope_deny);
      out += "\n";
    }
  }
  out += "\n# allow-list\n";
  for (const auto& [key, grants] : all.resolved.allow)
    for (const auto& g : grants) out += key + " " + grant_text(g) + "\n";
  out += "\n# deny-list\n";
  for (const auto& [key, grants] : all.resolved.deny)
    for (const auto& g : grants) out += key + " " + grant_text(g) + "\n";
  out += "\n# request scopes\n";
  for (const auto& [n, s] : all.resolved.scopes)
    out += std::to_string(n) + " allow " + items(s.allow) + " deny " + items(s.deny) + "\n";
  return out;
}

}  // namespace ostrel::config
