// Manifests, grant definitions and their resolution.
#include "fields.hpp"
#include "ostrel/config/load.hpp"
#include "ostrel/config/rules.hpp"

#include <algorithm>
#include <set>

namespace ostrel::config {
namespace {

namespace stdfs = std::filesystem;

// Turns an optional list of texts into distinct names in the stated order. A null list means the
// key was absent and gives an empty result; a caller that requires the key must test for that
// itself. A null valid skips the form check. With key "commands", a repeat at the third place is
// reported at "commands[2]".
Result<std::vector<std::string>> names(const json::Value* list, const Fields& where, std::string_view key,
                                       bool (*valid)(std::string_view), std::string_view what) {
  std::vector<std::string> out;
  if (!list) return out;
  auto items = where.strings(*list, key);
  if (!items) return std::unexpected(items.error());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& name = (*items)[i];
    const auto item = std::string(key) + "[" + std::to_string(i) + "]";
    if (valid && !valid(name)) return where.fail(item, "\"" + name + "\" is not a valid " + std::string(what));
    if (std::find(out.begin(), out.end(), name) != out.end())
      return where.fail(item, "duplicate " + std::string(what) + " \"" + name + "\"");
    out.push_back(name);
  }
  return out;
}

Result<void> insert(Manifest& manifest, Permission permission, const Fields& where, const std::string& item) {
  // Copied first because the permission is moved into the map on the next line, while the error
  // message still needs the identifier.
  const auto id = permission.identifier;
  if (!manifest.permissions.emplace(id, std::move(permission)).second)
    return where.fail(item, "duplicate permission \"" + id + "\"");
  return {};
}

// Keeps an absent list apart from an empty one: no list gives nullopt, "[]" gives a vector without
// elements. For the lists of a grant reference resolve depends on this, since a stated empty list
// makes a scope and an absent one does not. The elements are copied whatever their JSON type.
Result<std::optional<std::vector<json::Value>>> scope_list(const json::Value* list, const Fields& where,
                                                           const std::string& item) {
  if (!list) return std::optional<std::vector<json::Value>>{};
  if (!list->is_array()) return where.fail(item, "must be a list of scope items");
  std::vector<json::Value> out(list->begin(), list->end());
  return std::optional{std::move(out)};
}

// "commands" (the pair rule) and "permissions" (irregular ones) of one file.
Result<void> read_permissions(Manifest& manifest, std::vector<std::string>& commands, Fields& fields) {
  auto own = names(fields.take("commands"), fields, "commands", is_command_name, "command");
  if (!own) return std::unexpected(own.error());
  for (std::size_t i = 0; i < own->size(); ++i) {
    const auto& command = (*own)[i];
    const auto item = "commands[" + std::to_string(i) + "]";
    // names() has already refused repeats inside this list; this search finds commands of files
    // read earlier, since load_plugin_permissions passes the same vector for one file after
    // another.
    if (std::find(commands.begin(), commands.end(), command) != commands.end())
      return fields.fail(item, "duplicate command \"" + command + "\"");
    commands.push_back(command);
    // One command makes two permissions: the first identifier allows the command, the second
    // denies it. Both go through insert, so a clash with an identifier already in the manifest
    // fails.
    auto [allow, deny] = permission_pair(command);
    if (auto done = insert(manifest, {allow, {command}, {}, std::nullopt, std::nullopt}, fields, item); !done)
      return done;
    if (auto done = insert(manifest, {deny, {}, {command}, std::nullopt, std::nullopt}, fields, item); !done)
      return done;
  }
  const json::Value* extra = fields.take("permissions");
  if (!extra) return {};
  if (!extra->is_array()) return fields.fail("permissions", "must be a list");
  for (std::size_t i = 0; i < extra->size(); ++i) {
    const auto item = "permissions[" + std::to_string(i) + "]";
    Fields p((*extra)[i], fields.file(), item);
    if (!p.ok()) return std::unexpected(p.error());
    auto id = p.text("identifier");
    if (!id) return std::unexpected(id.error());
    if (!is_permission_id(*id)) return p.fail("identifier", "\"" + *id + "\" is not a valid permission identifier");
    auto allowed = names(p.take("allow"), p, "allow", is_command_name, "command");
    if (!allowed) return std::unexpected(allowed.error());
    auto denied = names(p.take("deny"), p, "deny", is_command_name, "command");
    if (!denied) return std::unexpected(denied.error());
    Permission permission{*id, *allowed, *denied, std::nullopt, std::nullopt};
    if (const json::Value* scope = p.take("scope")) {
      Fields s(*scope, fields.file(), item + ".scope");
      if (!s.ok()) return std::unexpected(s.error());
      auto a = scope_list(s.take("allow"), s, "allow");
      if (!a) return std::unexpected(a.error());
      auto d = scope_list(s.take("deny"), s, "deny");
      if (!d) return std::unexpected(d.error());
      if (auto done = s.finish(); !done) return done;
      permission.scope_allow = std::move(*a);
      permission.scope_deny = std::move(*d);
    }
    if (auto done = p.finish(); !done) return done;
    // The outer reader reports a duplicate, so the error points at the whole entry, such as
    // "permissions[1]". The clash may be with an identifier generated from "commands".
    if (auto done = insert(manifest, std::move(permission), fields, item); !done) return done;
  }
  return {};
}

// The group has to be stated, but its list may be empty. Members are checked here for type and
// repeats; whether they lead anywhere is settled by check_references once the other manifests are
// known.
Result<Group> read_default(Fields& fields) {
  const json::Value* list = fields.take("default");
  if (!list) return fields.fail("default", "the default group is missing");
  auto members = names(list, fields, "default", nullptr, "group member");
  if (!members) return std::unexpected(members.error());
  return Group{"default", "", std::move(*members)};
}

// Commands named by irregular permissions must be the component's own.
Result<void> check_commands(const Manifest& manifest, const std::vector<std::string>& commands) {
  // Runs after the last file is read, since a permission may name a command that a later file of
  // the same folder declares.
  for (const auto& [id, permission] : manifest.permissions)
    for (const auto* list : {&permission.allowed, &permission.denied})
      for (const auto& command : *list)
        if (std::find(commands.begin(), commands.end(), command) == commands.end())
          return std::unexpected(
              Error{manifest.file, "permission \"" + id + "\"",
                    "names the command \"" + command + "\", which " + manifest.component + " does not have"});
  return {};
}

// The ".json" files of a folder, in name order.
Result<std::vector<stdfs::path>> json_files(const stdfs::path& folder) {
  std::vector<stdfs::path> files;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // A folder that cannot be opened makes the iterator equal to the end, so the loop body does not
  // run and the failure shows up here.
  if (ec) return std::unexpected(Error{folder.string(), "", ec.message()});
  // Directory order is unspecified; sorting fixes which error comes first and the order in which
  // manifests are collected.
  std::sort(files.begin(), files.end());
  return files;
}

// A vertex of the reference graph: group "default" stands for a component's default group, an
// empty group for a single permission, which refers to nothing further. The ordering lets it serve
// as a map key.
struct Node {
  std::string component;
  std::string group;
  bool operator<(const Node& o) const { return std::tie(component, group) < std::tie(o.component, o.group); }
};

}  // namespace

// Reads a manifest that is complete in one file. finish() has to follow the last take, or a known
// key would be refused, and check_commands comes last because it needs the full permission map and
// command list.
Result<Manifest> load_manifest(const stdfs::path& file) {
  auto value = read_json(file);
  if (!value) return std::unexpected(value.error());
  Fields fields(*value, file.string(), "");
  if (!fields.ok()) return std::unexpected(fields.error());
  Manifest manifest;
  manifest.file = file.string();
  auto component = fields.text("component");
  if (!component) return std::unexpected(component.error());
  if (!is_component_id(*component))
    return fields.fail("component", "\"" + *component + "\" is not a valid component identifier");
  manifest.component = *component;
  std::vector<std::string> commands;
  if (auto done = read_permissions(manifest, commands, fields); !done) return std::unexpected(done.error());
  auto group = read_default(fields);
  if (!group) return std::unexpected(group.error());
  manifest.default_group = std::move(*group);
  if (auto done = fields.finish(); !done) return std::unexpected(done.error());
  if (auto done = check_commands(manifest, commands); !done) return std::unexpected(done.error());
  return manifest;
}

// Builds one manifest from a folder in which default.json holds the group and the other JSON files
// hold commands and permissions. The files add to the same permission map and command list, so a
// duplicate across files fails. The component comes from the caller, and errors found after the
// loop name the folder as the file.
Result<Manifest> load_plugin_permissions(const std::string& component, const stdfs::path& folder) {
  Manifest manifest;
  manifest.component = component;
  manifest.file = folder.string();
  if (!is_component_id(component))
    return std::unexpected(Error{folder.string(), "", "\"" + component + "\" is not a valid component identifier"});
  auto files = json_files(folder);
  if (!files) return std::unexpected(files.error());
  std::vector<std::string> commands;
  for (const auto& file : *files) {
    auto value = read_json(file);
    if (!value) return std::unexpected(value.error());
    Fields fields(*value, file.string(), "");
    if (!fields.ok()) return std::unexpected(fields.error());
    if (file.filename() == "default.json") {
      auto group = read_default(fields);
      if (!group) return std::unexpected(group.error());
      manifest.default_group = std::move(*group);
    } else if (auto done = read_permissions(manifest, commands, fields); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
  }
  if (!manifest.default_group)
    return std::unexpected(Error{folder.string(), "default.json", "the default group is missing"});
  if (auto done = check_commands(manifest, commands); !done) return std::unexpected(done.error());
  return manifest;
}

Result<ManifestMap> collect_manifests(std::vector<Manifest> manifests) {
  ManifestMap map;
  std::map<std::string, std::string> prefixes;  // key prefix -> file
  for (auto& manifest : manifests) {
    const std::string component = manifest.component;
    const std::string file = manifest.file;
    if (auto it = map.find(component); it != map.end())
      return std::unexpected(
          Error{file, "component", "duplicate component \"" + component + "\", also in " + it->second.file});
    // An empty command leaves just the part of the key that the component contributes. Two
    // components with different names but the same part would have their commands merged under one
    // key in resolve, so the later one is refused.
    const auto prefix = allow_key(component, "");
    if (auto [it, fresh] = prefixes.emplace(prefix, file); !fresh)
      return std::unexpected(Error{
          file, "component",
          "\"" + component + "\" gives the same command keys (" + prefix + "...) as the component of " + it->second});
    map.emplace(component, std::move(manifest));
  }
  return map;
}

// Follows the default group of each manifest, including those that no grant refers to, and fails
// if a member leads nowhere or a group contains itself. It must pass before resolve, which expands
// the same references.
Result<void> check_references(const ManifestMap& manifests) {
  // Members of a group node: its references, resolved to (component, identifier).
  auto target = [&](const Manifest& owner, std::size_t index, const std::string& member) -> Result<Node> {
    // A member without a component belongs to the owner: "allow-read" in the group of "fs" is
    // looked up in "fs".
    auto ref = split_reference(member);
    const std::string component = ref.component.empty() ? owner.component : ref.component;
    const std::string item = "default[" + std::to_string(index) + "]";
    auto it = manifests.find(component);
    if (it == manifests.end())
      return std::unexpected(Error{
          owner.file, item, "\"" + member + "\" names the component \"" + component + "\", which has no manifest"});
    // Permissions are tried before the group, the same order as in resolve; both must agree on
    // what a reference means.
    if (it->second.permissions.count(ref.identifier)) return Node{component, ""};
    if (ref.identifier == "default" && it->second.default_group) return Node{component, "default"};
    return std::unexpected(Error{owner.file, item, "\"" + member + "\" names no permission or group of " + component});
  };
  // Depth-first over the group graph with an explicit stack: white, grey (on the
  // path), black (done). A grey node met again closes a cycle.
  std::map<Node, int> colour;
  for (const auto& [component, manifest] : manifests) {
    if (!manifest.default_group) continue;
    struct Frame {
      Node node;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    Node root{component, "default"};
    // operator[] inserts 0, which is white. Between roots no node is grey, because the inner loop
    // ends with an empty stack and a popped node is black.
    if (colour[root] == 2) continue;
    stack.push_back({root});
    colour[root] = 1;
    while (!stack.empty()) {
      // This reference may dangle once push_back below has grown the stack, so nothing may use top
      // after the push.
      Frame& top = stack.back();
      const Manifest& owner = manifests.at(top.node.component);
      const auto& members = owner.default_group->members;
      if (top.next == members.size()) {
        colour[top.node] = 2;
        stack.pop_back();
        continue;
      }
      // Advanced before the member is followed, so the frame resumes with the next member once a
      // pushed group is done.
      const std::size_t index = top.next++;
      auto next = target(owner, index, members[index]);
      if (!next) return std::unexpected(next.error());
      if (next->group.empty()) continue;
      // If group A lists B and B lists A, A is still grey when B's member is resolved, so the
      // error names B's file and member. A black group is skipped, which lets two groups share a
      // third one.
      int& c = colour[*next];
      if (c == 1)
        return std::unexpected(Error{owner.file, "default[" + std::to_string(index) + "]",
                                     "\"" + members[index] + "\" makes the groups reach themselves (a cycle)"});
      if (c == 0) {
        c = 1;
        stack.push_back({*next});
      }
    }
  }
  return {};
}

// Reads one grant file. Either of windows and webviews may be absent, but between them they must
// hold a label. References are checked here for form and repeats, while resolve finds out whether
// they name an existing permission.
Result<GrantDefinition> load_grant(const stdfs::path& file) {
  auto value = read_json(file);
  if (!value) return std::unexpected(value.error());
  Fields fields(*value, file.string(), "");
  if (!fields.ok()) return std::unexpected(fields.error());
  GrantDefinition grant;
  grant.file = file.string();
  auto id = fields.text("identifier");
  if (!id) return std::unexpected(id.error());
  grant.identifier = *id;
  auto context = fields.text("context");
  if (!context) return std::unexpected(context.error());
  if (*context == "remote")
    return fields.fail("context",
                       "a remote execution context is not allowed: grants admit the application's own pages only");
  if (*context != "local") return fields.fail("context", "\"" + *context + "\" is not an execution context");
  for (auto [key, list] : {std::pair{"windows", &grant.windows}, std::pair{"webviews", &grant.webviews}}) {
    auto labels = names(fields.take(key), fields, key, nullptr, "label");
    if (!labels) return std::unexpected(labels.error());
    for (std::size_t i = 0; i < labels->size(); ++i) {
      const auto& label = (*labels)[i];
      if (label.empty() || has_wildcard(label))
        return fields.fail(
            std::string(key) + "[" + std::to_string(i) + "]",
            "\"" + label + "\" is not a plain label (wildcard labels would admit windows nobody listed)");
    }
    *list = std::move(*labels);
  }
  if (grant.windows.empty() && grant.webviews.empty()) return fields.fail("windows", "the grant names no window");
  const json::Value* refs = fields.take("permissions");
  if (!refs || !refs->is_array()) return fields.fail("permissions", "must be a list of references");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < refs->size(); ++i) {
    const auto item = "permissions[" + std::to_string(i) + "]";
    const json::Value& ref = (*refs)[i];
    GrantReference reference;
    if (ref.is_string()) {
      reference.reference = ref.get<std::string>();
    } else {
      Fields r(ref, file.string(), item);
      if (!r.ok()) return std::unexpected(r.error());
      auto name = r.text("identifier");
      if (!name) return std::unexpected(name.error());
      reference.reference = *name;
      auto a = scope_list(r.take("allow"), r, "allow");
      if (!a) return std::unexpected(a.error());
      auto d = scope_list(r.take("deny"), r, "deny");
      if (!d) return std::unexpected(d.error());
      reference.allow = std::move(*a);
      reference.deny = std::move(*d);
      if (auto done = r.finish(); !done) return std::unexpected(done.error());
    }
    // A grant has no component of its own to fall back on, unlike a group member.
    if (split_reference(reference.reference).component.empty())
      return fields.fail(item, "\"" + reference.reference + "\" must name its component (component:identifier)");
    // Repeats are judged by the reference text alone, so the same reference with a different scope
    // is refused too.
    if (!seen.insert(reference.reference).second)
      return fields.fail(item, "duplicate reference \"" + reference.reference + "\"");
    grant.references.push_back(std::move(reference));
  }
  if (auto done = fields.finish(); !done) return std::unexpected(done.error());
  return grant;
}

// Turns grant references into allow and deny lists keyed by allow_key. For one reference it first
// expands groups down to permissions, then files a grant under the commands of each permission
// reached. Duplicates are kept: a permission reached through two groups yields two grants. Scope
// numbers start at 1 and run on across definitions, so the order of the input fixes them.
Result<Resolved> resolve(const ManifestMap& manifests, const std::vector<GrantDefinition>& grants) {
  Resolved out;
  std::uint64_t next_scope = 1;
  for (const auto& definition : grants) {
    for (std::size_t r = 0; r < definition.references.size(); ++r) {
      const auto& reference = definition.references[r];
      const std::string item = "permissions[" + std::to_string(r) + "]";
      // Expand groups in member order with an explicit stack of pending references.
      std::vector<std::pair<std::string, std::string>> pending{{"", reference.reference}};
      std::vector<std::pair<const Manifest*, const Permission*>> reached;
      std::size_t steps = 0;
      while (!pending.empty()) {
        // check_references rules out cycles beforehand; the limit keeps the loop finite for a map
        // that did not go through it. The count covers the references popped for one entry of the
        // grant.
        if (++steps > 100000)
          return std::unexpected(Error{definition.file, item, "the groups reach themselves (a cycle)"});
        auto [owner, text] = pending.back();
        pending.pop_back();
        auto ref = split_reference(text);
        const std::string component = ref.component.empty() ? owner : ref.component;
        auto it = manifests.find(component);
        if (it == manifests.end())
          return std::unexpected(
              Error{definition.file, item,
                    "\"" + text + "\" names the component \"" + component + "\", which has no manifest"});
        const Manifest& manifest = it->second;
        if (auto p = manifest.permissions.find(ref.identifier); p != manifest.permissions.end()) {
          reached.emplace_back(&manifest, &p->second);
        } else if (ref.identifier == "default" && manifest.default_group) {
          const auto& members = manifest.default_group->members;
          // Pushed in reverse because the stack pops from the end: members a, b, c go in as c, b,
          // a and come out as a, b, c, with a nested group expanded in full before its right
          // neighbour.
          for (auto m = members.rbegin(); m != members.rend(); ++m) pending.emplace_back(component, *m);
        } else {
          return std::unexpected(
              Error{definition.file, item, "\"" + text + "\" names no permission or group of " + component});
        }
      }
      for (const auto& [manifest, permission] : reached) {
        std::optional<std::uint64_t> scope;
        // Each permission reached gets its own number, even when several come from one reference:
        // if the first reference has a scope and names a group of three permissions, they get 1, 2
        // and 3.
        if (reference.allow || reference.deny) {
          scope = next_scope++;
          out.scopes[*scope] = Scope{reference.allow.value_or(std::vector<json::Value>{}),
                                     reference.deny.value_or(std::vector<json::Value>{})};
        }
        Grant grant{definition.windows, definition.webviews, scope};
        // A copy of the grant goes under each command key, so the commands of one permission share
        // its scope number.
        for (const auto& command : permission->allowed)
          out.allow[allow_key(manifest->component, command)].push_back(grant);
        for (const auto& command : permission->denied)
          out.deny[allow_key(manifest->component, command)].push_back(grant);
      }
    }
  }
  return out;
}

}  // namespace ostrel::config

namespace ostrel::config {

// Loads the shell, then manifests, then grants, and stops at the first error. The order of the
// checks is needed: collect_manifests must see configured and plugin manifests together to find
// clashes, and check_references must pass before resolve expands the groups.
Result<Everything> load_everything(const Inputs& inputs) {
  namespace stdfs = std::filesystem;
  Everything all;
  all.use_dev_server = inputs.dev_server;
  auto shell = load_shell(inputs.config / "shell.json", inputs.update);
  if (!shell) return std::unexpected(shell.error());
  all.shell = std::move(*shell);
  auto files = json_files(inputs.config / "manifests");
  if (!files) return std::unexpected(files.error());
  std::vector<Manifest> manifests;
  for (const auto& file : *files) {
    auto m = load_manifest(file);
    if (!m) return std::unexpected(m.error());
    manifests.push_back(std::move(*m));
  }
  for (const auto& [component, plugin_folder] : inputs.plugins) {
    auto m = load_plugin_permissions(component, plugin_folder);
    if (!m) return std::unexpected(m.error());
    manifests.push_back(std::move(*m));
  }
  auto map = collect_manifests(std::move(manifests));
  if (!map) return std::unexpected(map.error());
  if (auto checked = check_references(*map); !checked) return std::unexpected(checked.error());
  all.manifests = std::move(*map);
  std::vector<GrantDefinition> grants;
  // The order of this list decides the scope numbers and the order of the grants under a key.
  for (const auto& file : inputs.grants) {
    auto g = load_grant(file);
    if (!g) return std::unexpected(g.error());
    grants.push_back(std::move(*g));
  }
  auto resolved = resolve(all.manifests, grants);
  if (!resolved) return std::unexpected(resolved.error());
  all.resolved = std::move(*resolved);
  return all;
}

}  // namespace ostrel::config
