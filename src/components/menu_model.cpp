/*
 * Turns JSON options into a tree of shared nodes and edits that tree. Work runs in two phases:
 * build, item_of and items_of call each other to check and make the whole tree in memory, and
 * register_new then enters the new nodes in the resource table. make runs both phases at once,
 * while resolve_items does the first and leaves the second to insert. A refused call therefore
 * leaves no half-made items behind in the table.
 */
#include "components/menu_model.hpp"

#include "components/components.hpp"
#include "components/resource_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::app::components::menus {
namespace {

using Id = host::ResourceTable::Id;

// Both look-ups, by name and by kind, read this one table. A kind without an entry here would have
// the name "", and find could not match it by a real name.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kKinds{{{Kind::Menu, "Menu"},
                                                                   {Kind::Submenu, "Submenu"},
                                                                   {Kind::MenuItem, "MenuItem"},
                                                                   {Kind::Check, "Check"},
                                                                   {Kind::Icon, "Icon"},
                                                                   {Kind::Predefined, "Predefined"}}};

std::expected<std::vector<std::shared_ptr<Node>>, std::string> items_of(const json::Value& items);

// A node not yet in the resource table: registered only once the whole call is known good.
std::expected<std::shared_ptr<Node>, std::string> build(Kind kind, const json::Value& options) {
  if (!options.is_null() && !options.is_object()) return std::unexpected(std::string("options: expected an object"));
  // Null options count as an empty object, so each field below falls back to its default.
  const json::Value& o = options.is_null() ? json::Value::object() : options;
  auto node = std::make_shared<Node>();
  node->kind = kind;
  auto id = field<std::string>(o, "id", "");
  auto text = field<std::string>(o, "text", "");
  auto enabled = field<bool>(o, "enabled", true);
  auto checked = field<bool>(o, "checked", false);
  auto accelerator = field<std::string>(o, "accelerator", "");
  if (!id) return std::unexpected(id.error());
  if (!text) return std::unexpected(text.error());
  if (!accelerator) return std::unexpected(accelerator.error());
  if (!enabled) return std::unexpected(enabled.error());
  if (!checked) return std::unexpected(checked.error());
  // The id may still be empty here; register_new then fills it in from the rid.
  node->id = *id;
  node->text = *text;
  node->enabled = *enabled;
  // A "checked" given for another kind is type-checked above but not kept.
  node->checked = kind == Kind::Check && *checked;
  // An empty text means no accelerator and is not an error.
  if (!accelerator->empty()) {
    auto parsed = accelerator_of(*accelerator);
    if (!parsed) return std::unexpected("accelerator: " + parsed.error());
    node->accelerator = *parsed;
    node->accelerator_text = *accelerator;
  }
  if (kind == Kind::Icon) {
    auto icon = field<std::optional<Id>>(o, "icon", std::nullopt);
    if (!icon) return std::unexpected(icon.error());
    if (*icon) {
      auto held = held_image(**icon);
      if (!held) return std::unexpected("icon: " + held.error());
      // The node shares the held image and so keeps the pixels alive for as long as it needs them.
      node->icon = std::move(*held);
    }
  }
  if (kind == Kind::Predefined) {
    auto item = field<std::string>(o, "item", "Separator");
    if (!item) return std::unexpected(item.error());
    if (*item != "Separator")
      return std::unexpected("the predefined item \"" + *item + "\" is unsupported on this desktop");
    node->separator = true;
  }
  if (node->holds_items()) {
    // A missing "items" gives an empty menu, but an explicit null is refused by items_of, which
    // takes only an array.
    auto items = o.contains("items") ? items_of(o["items"]) : std::vector<std::shared_ptr<Node>>{};
    if (!items) return std::unexpected(items.error());
    node->items = std::move(*items);
  }
  return node;
}

// The made ones get their ids, depth first, so an inline item's id is known when it is answered.
void register_new(const std::shared_ptr<Node>& node) {
  // A rid of 0 marks a node that is not in the table yet. Nodes named by [rid, kind] keep their
  // rid and id, so walking over them again changes nothing.
  if (node->rid == 0) {
    node->rid = resource_table().add(node);
    // Needs the rid from the line above: a node without an id that gets rid 7 is given the id "7".
    if (node->id.empty()) node->id = std::to_string(node->rid);
  }
  for (const auto& item : node->items) register_new(item);
}

std::expected<std::shared_ptr<Node>, std::string> item_of(const json::Value& item) {
  if (item.is_array()) {
    if (item.size() != 2 || !item[0].is_number_unsigned() || !item[1].is_string())
      return std::unexpected("an item is [rid, kind] or an options object, not " + item.dump());
    // This is the existing node itself, not a copy, so one item can sit in several menus and a
    // change to it reaches them all.
    return find(item[0].get<Id>(), item[1].get<std::string>());
  }
  if (!item.is_object()) return std::unexpected("an item is [rid, kind] or an options object, not " + item.dump());
  auto kind_text = field<std::string>(item, "kind", "MenuItem");
  if (!kind_text) return std::unexpected(kind_text.error());
  auto kind = kind_named(*kind_text);
  if (!kind || *kind == Kind::Menu) return std::unexpected("an item cannot be of kind \"" + *kind_text + "\"");
  return build(*kind, item);
}

std::expected<std::vector<std::shared_ptr<Node>>, std::string> items_of(const json::Value& items) {
  if (!items.is_array()) return std::unexpected(std::string("items: expected a sequence"));
  std::vector<std::shared_ptr<Node>> out;
  for (const auto& item : items) {
    auto node = item_of(item);
    // The first bad item drops the whole list. Each level adds its prefix, so an error inside an
    // inline submenu reads "items: items: ...".
    if (!node) return std::unexpected("items: " + node.error());
    out.push_back(std::move(*node));
  }
  return out;
}

}  // namespace

std::optional<Kind> kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  for (const auto& [k, text] : kKinds)
    if (k == kind) return text;
  return "";
}

json::Value Node::handle() const { return {{"rid", rid}, {"kind", std::string(kind_name(kind))}, {"id", id}}; }

bool Node::contains(const Node& other) const {
  // Nodes are compared by address, not by id, since the page may give two items the same id.
  if (this == &other) return true;
  return std::ranges::any_of(items, [&](const auto& item) { return item->contains(other); });
}

std::expected<std::shared_ptr<Node>, std::string> make(Kind kind, const json::Value& options) {
  auto node = build(kind, options);
  if (node) register_new(*node);
  return node;
}

std::expected<std::shared_ptr<Node>, std::string> find(Id rid, std::string_view kind) {
  auto node = resource_table().get<Node>(rid);
  if (!node || kind_name(node->kind) != kind)
    return std::unexpected("no " + std::string(kind) + " with id " + std::to_string(rid));
  return node;
}

std::expected<std::vector<std::shared_ptr<Node>>, std::string> resolve_items(const json::Value& items) {
  return items_of(items);
}

std::expected<void, std::string> insert(Node& menu, std::vector<std::shared_ptr<Node>> items,
                                        std::optional<std::size_t> position) {
  if (!menu.holds_items()) return std::unexpected("a " + std::string(kind_name(menu.kind)) + " holds no items");
  // The end itself is a valid position: with 3 items, 3 appends and 4 is refused.
  const std::size_t at = position.value_or(menu.items.size());
  if (at > menu.items.size())
    return std::unexpected("position " + std::to_string(at) + " lies past the end (" +
                           std::to_string(menu.items.size()) + " items)");
  // All checks come before the first change, so a refusal leaves both the menu and the resource
  // table as they were. A loop would make contains, register_new and the drawing of the menu
  // recurse without end.
  for (const auto& item : items)
    if (item->contains(menu)) return std::unexpected("item " + std::to_string(item->rid) + " would hold itself");
  for (const auto& item : items) register_new(item);
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  return {};
}

std::expected<ostrel::shell::Accelerator, std::string> accelerator_of(std::string_view text) {
  return ostrel::shell::parse_accelerator(text);
}

}  // namespace ostrel::app::components::menus
