#include "ostrel/config/output.hpp"

#include "ostrel/base/cpp_literal.hpp"

#include <fmt/format.h>

#include <cmath>

namespace ostrel::config {
namespace {

std::string number(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

// Writes named constant arrays and hands back their names.
class Writer {
 public:
  std::string strings(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    const auto name = fresh("s");
    out_ += "constexpr std::string_view " + name + "[] = {";
    for (const auto& s : items) out_ += cpp_string_literal(s) + ", ";
    out_ += "};\n";
    return name;
  }

  // A scope item, written bottom-up so that every array it points into comes first.
  std::string item(const json::Value& v) {
    using K = std::string;
    if (v.is_null()) return "ScopeItem{}";
    if (v.is_boolean())
      return fmt::format("ScopeItem{{.kind = ScopeItem::Kind::Boolean, .boolean = {}}}", v.get<bool>());
    if (v.is_number_integer())
      return fmt::format("ScopeItem{{.kind = ScopeItem::Kind::Number, .integer = {}}}", v.get<std::int64_t>());
    if (v.is_number())
      return "ScopeItem{.kind = ScopeItem::Kind::Number, .is_float = true, .floating = " + number(v.get<double>()) +
             "}";
    if (v.is_string())
      return "ScopeItem{.kind = ScopeItem::Kind::Text, .text = " + cpp_string_literal(v.get<std::string>()) + "}";
    if (v.is_array()) {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(item(e));
      if (parts.empty()) return "ScopeItem{.kind = ScopeItem::Kind::List}";
      const auto name = fresh("l");
      out_ += "constexpr ScopeItem " + name + "[] = {";
      for (const auto& p : parts) out_ += p + ", ";
      out_ += "};\n";
      return fmt::format("ScopeItem{{.kind = ScopeItem::Kind::List, .list = {}, .list_size = {}}}", name, parts.size());
    }
    std::vector<std::pair<K, std::string>> entries;
    const json::Value sorted = json::parse_strict(json::dump_sorted(v)).value();
    for (const auto& [key, e] : sorted.items()) entries.emplace_back(key, item(e));
    if (entries.empty()) return "ScopeItem{.kind = ScopeItem::Kind::Map}";
    const auto name = fresh("m");
    out_ += "constexpr ScopeEntry " + name + "[] = {";
    for (const auto& [key, e] : entries) out_ += "{" + cpp_string_literal(key) + ", " + e + "}, ";
    out_ += "};\n";
    return fmt::format("ScopeItem{{.kind = ScopeItem::Kind::Map, .map = {}, .map_size = {}}}", name, entries.size());
  }

  std::string items(const std::vector<json::Value>& values) {
    if (values.empty()) return "{}";
    std::vector<std::string> parts;
    for (const auto& v : values) parts.push_back(item(v));
    const auto name = fresh("i");
    out_ += "constexpr ScopeItem " + name + "[] = {";
    for (const auto& p : parts) out_ += p + ", ";
    out_ += "};\n";
    return name;
  }

  std::string scope_list(const std::optional<std::vector<json::Value>>& values) {
    if (!values) return "nullptr";
    const auto array = items(*values);
    const auto name = fresh("sl");
    out_ += "constexpr ScopeList " + name + "{" + array + "};\n";
    return "&" + name;
  }

  std::string grants(const std::vector<Grant>& list) {
    std::vector<std::string> parts;
    for (const auto& g : list) {
      const auto windows = strings(g.windows);
      const auto webviews = strings(g.webviews);
      parts.push_back(
          fmt::format("{{ExecutionContext::Local, {{}}, {}, {}, {}}}", windows, webviews,
                      g.scope ? fmt::format("std::optional<std::uint64_t>{{{}}}", *g.scope) : "std::nullopt"));
    }
    const auto name = fresh("c");
    out_ += "constexpr CommandGrant " + name + "[] = {";
    for (const auto& p : parts) out_ += p + ", ";
    out_ += "};\n";
    return name;
  }

  std::string entries(const std::map<std::string, std::vector<Grant>>& map, std::string_view base) {
    if (map.empty()) return "{}";
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& [key, list] : map) parts.emplace_back(key, grants(list));
    const std::string name(base);
    out_ += "constexpr GrantEntry " + name + "[] = {\n";
    for (const auto& [key, g] : parts) out_ += "    {" + cpp_string_literal(key) + ", " + g + "},\n";
    out_ += "};\n";
    return name;
  }

  void raw(const std::string& text) { out_ += text; }
  const std::string& text() const { return out_; }

 private:
  std::string fresh(std::string_view prefix) { return fmt::format("{}{}", prefix, counter_++); }
  std::string out_;
  int counter_ = 0;
};

std::string optional_text(const json::Value& v) {
  return v.is_null() ? "std::nullopt" : cpp_string_literal(v.get<std::string>());
}
std::string optional_number(const json::Value& v) { return v.is_null() ? "std::nullopt" : number(v.get<double>()); }
std::string flag(const json::Value& v) { return v.get<bool>() ? "true" : "false"; }

std::string window_code(const json::Value& w) {
  std::string c = "  {\n    host::WindowSpec w;\n";
  auto set = [&](std::string_view field, const std::string& value) {
    c += fmt::format("    w.{} = {};\n", field, value);
  };
  set("label", cpp_string_literal(w["label"].get<std::string>()));
  set("create", flag(w["create"]));
  set("url", cpp_string_literal(w["url"].get<std::string>()));
  set("user_agent", optional_text(w["userAgent"]));
  set("drag_drop_enabled", flag(w["dragDropEnabled"]));
  set("center", flag(w["center"]));
  set("x", optional_number(w["x"]));
  set("y", optional_number(w["y"]));
  set("width", number(w["width"].get<double>()));
  set("height", number(w["height"].get<double>()));
  set("min_width", optional_number(w["minWidth"]));
  set("min_height", optional_number(w["minHeight"]));
  set("max_width", optional_number(w["maxWidth"]));
  set("max_height", optional_number(w["maxHeight"]));
  for (auto [field, key] : std::initializer_list<std::pair<std::string_view, const char*>>{
           {"resizable", "resizable"},
           {"maximizable", "maximizable"},
           {"minimizable", "minimizable"},
           {"closable", "closable"},
           {"fullscreen", "fullscreen"},
           {"focus", "focus"},
           {"focusable", "focusable"},
           {"transparent", "transparent"},
           {"maximized", "maximized"},
           {"visible", "visible"},
           {"decorations", "decorations"},
           {"always_on_bottom", "alwaysOnBottom"},
           {"always_on_top", "alwaysOnTop"},
           {"visible_on_all_workspaces", "visibleOnAllWorkspaces"},
           {"skip_taskbar", "skipTaskbar"},
           {"shadow", "shadow"},
           {"incognito", "incognito"},
           {"zoom_hotkeys_enabled", "zoomHotkeysEnabled"},
           {"javascript_disabled", "javascriptDisabled"},
       })
    set(field, flag(w[key]));
  set("title", cpp_string_literal(w["title"].get<std::string>()));
  if (!w["theme"].is_null()) set("theme", w["theme"] == "dark" ? "host::Theme::Dark" : "host::Theme::Light");
  if (!w["devtools"].is_null()) set("devtools", flag(w["devtools"]));
  if (const auto& bg = w["backgroundColor"]; !bg.is_null())
    set("background_color", fmt::format("host::Rgba{{{}, {}, {}, {}}}", bg[0].get<int>(), bg[1].get<int>(),
                                        bg[2].get<int>(), bg[3].get<int>()));
  c += "    config.windows.push_back(std::move(w));\n  }\n";
  return c;
}

}  // namespace

std::string emit_cpp(const Everything& all) {
  Writer w;
  w.raw(
      "// Generated by ostrel-config from the application configuration; do not edit.\n"
      "#include \"ostrel/host/shell_tables.hpp\"\n\n"
      "namespace {\n"
      "using namespace ostrel::host;\n");
  std::vector<std::string> manifests;
  for (const auto& [component, m] : all.manifests) {
    std::vector<std::string> permissions;
    for (const auto& [id, p] : m.permissions) {
      const auto allowed = w.strings(p.allowed);
      const auto denied = w.strings(p.denied);
      const auto scope_allow = w.scope_list(p.scope_allow);
      const auto scope_deny = w.scope_list(p.scope_deny);
      permissions.push_back(fmt::format("{{{}, std::nullopt, {}, {}, {}, {}}}", cpp_string_literal(id), allowed, denied,
                                        scope_allow, scope_deny));
    }
    std::string permission_array = "{}";
    if (!permissions.empty()) {
      permission_array = fmt::format("p{}", manifests.size());
      w.raw("constexpr AccessPermission " + permission_array + "[] = {\n");
      for (const auto& p : permissions) w.raw("    " + p + ",\n");
      w.raw("};\n");
    }
    std::string group = "std::nullopt";
    if (m.default_group) {
      const auto members = w.strings(m.default_group->members);
      group = fmt::format("PermissionGroup{{{}, {}, {}}}", cpp_string_literal(m.default_group->identifier),
                          cpp_string_literal(m.default_group->description), members);
    }
    manifests.push_back(fmt::format("{{{}, {}, {}, {{}}}}", cpp_string_literal(component), group, permission_array));
  }
  w.raw("constexpr AccessManifest manifests[] = {\n");
  for (const auto& m : manifests) w.raw("    " + m + ",\n");
  w.raw("};\n");
  const auto allow = w.entries(all.resolved.allow, "allow_list");
  const auto deny = w.entries(all.resolved.deny, "deny_list");
  std::string scopes = "{}";
  if (!all.resolved.scopes.empty()) {
    std::vector<std::string> parts;
    for (const auto& [n, s] : all.resolved.scopes)
      parts.push_back(fmt::format("{{{}, {}, {}}}", n, w.items(s.allow), w.items(s.deny)));
    scopes = "request_scopes";
    w.raw("constexpr RequestScope request_scopes[] = {");
    for (const auto& p : parts) w.raw(p + ", ");
    w.raw("};\n");
  }
  w.raw(fmt::format("alignas(4) constexpr unsigned char icon[{}] = {{", all.shell.icon_rgba.size()));
  for (std::size_t i = 0; i < all.shell.icon_rgba.size(); ++i)
    w.raw(fmt::format("{}{},", i % 24 == 0 ? "\n    " : "", all.shell.icon_rgba[i]));
  w.raw("\n};\n}  // namespace\n\nnamespace ostrel::generated {\n\n");

  const auto& shell = all.shell.shell;
  std::string c = "host::ShellConfig shell_config() {\n  host::ShellConfig config;\n";
  c += "  config.identifier = " + cpp_string_literal(shell["identifier"].get<std::string>()) + ";\n";
  c += "  config.product_name = " + cpp_string_literal(shell["productName"].get<std::string>()) + ";\n";
  c += "  config.main_binary_name = " + cpp_string_literal(shell["mainBinaryName"].get<std::string>()) + ";\n";
  c += "  config.version = " + cpp_string_literal(shell["version"].get<std::string>()) + ";\n";
  for (const auto& window : shell["app"]["windows"]) c += window_code(window);
  for (const auto& [name, sources] : shell["security"]["csp"].items())
    c += "  config.security.csp.push_back({" + cpp_string_literal(name) + ", " +
         cpp_string_literal(sources.get<std::string>()) + "});\n";
  for (const auto& p : shell["security"]["assetScope"])
    c += "  config.security.asset_scope.push_back(" + cpp_string_literal(p.get<std::string>()) + ");\n";
  c += "  config.security.freeze_prototype = " + flag(shell["security"]["freezePrototype"]) + ";\n";
  const auto& build = shell["build"];
  if (build["devUrl"].is_string())
    c += "  config.build.dev_url = " + cpp_string_literal(build["devUrl"].get<std::string>()) + ";\n";
  c += std::string("  config.build.use_dev_server = ") + (all.use_dev_server ? "true" : "false") + ";\n";
  if (build["frontendDist"].is_string())
    c += "  config.build.frontend_dist = " + cpp_string_literal(build["frontendDist"].get<std::string>()) + ";\n";
  for (const auto& icon : shell["packaging"]["icons"])
    c += "  config.packaging.icons.push_back(" + cpp_string_literal(icon.get<std::string>()) + ");\n";
  for (const auto& [name, value] : shell["plugins"].items())
    c += "  config.plugins.emplace(" + cpp_string_literal(name) + ", json::parse_strict(" +
         cpp_string_literal(value.dump()) + ").value());\n";
  c += "  return config;\n}\n\n";
  w.raw(c);
  w.raw(
      fmt::format("const host::ShellTables& shell_tables() {{\n"
                  "  static const host::ShellTables tables{{manifests, host::AccessGrants{{{}, {}, {}, {{}}, false}},\n"
                  "                                       host::Image{{icon, {}, {}}}, {}, {}, {}}};\n"
                  "  return tables;\n}}\n\n}}  // namespace ostrel::generated\n",
                  allow, deny, scopes, all.shell.icon_width, all.shell.icon_height,
                  cpp_string_literal(all.shell.package["name"].get<std::string>()),
                  cpp_string_literal(all.shell.package["description"].get<std::string>()),
                  cpp_string_literal(all.shell.package["authors"].get<std::string>())));
  return w.text();
}

}  // namespace ostrel::config
