// The menus the web application builds by "plugin:menu|..." commands: a tree of items
// held by resource id, independent of GTK. The tray and the pop-up build their GTK
// menus from it each time it changes. UI thread only.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/host/components/image.hpp"
#include "ostrel/host/components/resources.hpp"
#include "ostrel/shell/accelerator.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app::components::menus {

enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
std::optional<Kind> kind_named(std::string_view name);
std::string_view kind_name(Kind kind);

struct Node : host::Resource {
  Kind kind = Kind::MenuItem;
  host::ResourceTable::Id rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // Check only
  std::optional<ostrel::shell::Accelerator> accelerator;
  std::string accelerator_text;              // as the page wrote it
  std::shared_ptr<host::RgbaImage> icon;     // Icon only
  bool separator = false;                    // Predefined: the only one this desktop has
  std::vector<std::shared_ptr<Node>> items;  // Menu and Submenu

  bool holds_items() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  // {rid, kind, id}: how an item is named in answers.
  json::Value handle() const;
  // True when `other` is this node or lies anywhere below it.
  bool contains(const Node& other) const;
};

// Makes a node from `new`'s options (and those of items given inline), registers it and
// every inline item in the resource table. An unknown kind, a wrong option type or an
// unknown accelerator key is refused before anything is registered.
std::expected<std::shared_ptr<Node>, std::string> make(Kind kind, const json::Value& options);

// The node a {rid, kind} pair names (the kind as a check against a stale id).
std::expected<std::shared_ptr<Node>, std::string> find(host::ResourceTable::Id rid, std::string_view kind);

// The items of an append/prepend/insert call: each [rid, kind] of a made item, or an
// options object with its "kind" (default "MenuItem"), made here but registered only
// when `insert` takes them.
std::expected<std::vector<std::shared_ptr<Node>>, std::string> resolve_items(const json::Value& items);

// Adds `items` at `position` (the end when none) of `menu`: refused when a position
// lies past the end, or when an item is `menu` itself or holds it (a loop). Registers
// the items made inline.
std::expected<void, std::string> insert(Node& menu, std::vector<std::shared_ptr<Node>> items,
                                        std::optional<std::size_t> position);

std::expected<ostrel::shell::Accelerator, std::string> accelerator_of(std::string_view text);

}  // namespace ostrel::app::components::menus
