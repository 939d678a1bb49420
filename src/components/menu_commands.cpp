// "plugin:menu|...": menus the web application builds from items held by resource id,
// shown as a pop-up over a window or as the menu of a tray item it made. What belongs
// to other desktops' menu bars answers "unsupported".
#include "components/components.hpp"
#include "components/menu_gtk.hpp"
#include "components/menu_model.hpp"
#include "components/resource_table.hpp"
#include "components/tray_menus.hpp"

#include "ostrel/host/menu_popup.hpp"

namespace ostrel::app::components {
namespace {

using menus::Kind;
using menus::Node;
using Id = host::ResourceTable::Id;
using NodeResult = std::expected<std::shared_ptr<Node>, std::string>;
using ValueResult = std::expected<json::Value, std::string>;
using VoidResult = std::expected<void, std::string>;

std::expected<Kind, std::string> kind_of(const std::string& name) {
  if (auto kind = menus::kind_named(name)) return *kind;
  return std::unexpected("unknown menu kind \"" + name + "\"");
}

// Answers [rid, id]: the first is the number later commands use to address the node, the second
// the item's own text id, which "get" searches for. Absent options are passed on as null.
ValueResult make(const std::string& kind_text, const std::optional<json::Value>& options) {
  auto kind = kind_of(kind_text);
  if (!kind) return std::unexpected(kind.error());
  auto node = menus::make(*kind, options.value_or(json::Value()));
  if (!node) return std::unexpected(node.error());
  return json::Value::array({(*node)->rid, (*node)->id});
}

// A node of one of `kinds`, with the refusal naming what the others lack.
NodeResult node_for(Id rid, const std::string& kind, std::initializer_list<Kind> kinds, std::string_view what) {
  // The lookup takes the kind as well as the id, so a failure here is about the node itself; the
  // loop then decides whether that kind has the wanted feature. Asking a submenu for its check
  // mark ends in the error "has no check mark".
  auto node = menus::find(rid, kind);
  if (!node) return node;
  for (Kind k : kinds)
    if ((*node)->kind == k) return node;
  return std::unexpected("a " + kind + " has no " + std::string(what));
}

// Kinds that carry a text and an enabled state; Menu itself is not among them.
constexpr std::initializer_list<Kind> kTexts{Kind::Submenu, Kind::MenuItem, Kind::Check, Kind::Icon};
// Kinds that hold items of their own.
constexpr std::initializer_list<Kind> kHolders{Kind::Menu, Kind::Submenu};

// A change the trays must show.
template <class F>
auto changing(F change) {
  // Wraps a change into a handler that takes the app first and passes only the remaining arguments
  // on. This is why each wrapped command is bound with app_handle in front, although the change
  // itself never sees the app.
  return [change](host::App& app, auto&&... args) -> VoidResult {
    VoidResult done = change(std::forward<decltype(args)>(args)...);
    // A refused change skips the refresh, since the functions wrapped here return their errors
    // before they alter a node.
    if (done) refresh_tray_menus(app);
    return done;
  };
}

// Shared by append, prepend and insert, which differ only in the position: none means the end, 0
// the front.
VoidResult add_items(Id rid, const std::string& kind, const json::Value& items, std::optional<std::size_t> position) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(menu.error());
  // All items are resolved before the menu is touched, so one bad item in a list of five adds none
  // of them.
  auto nodes = menus::resolve_items(items);
  if (!nodes) return std::unexpected(nodes.error());
  return menus::insert(**menu, std::move(*nodes), position);
}

VoidResult append(Id rid, const std::string& kind, const json::Value& items) {
  return add_items(rid, kind, items, std::nullopt);
}
VoidResult prepend(Id rid, const std::string& kind, const json::Value& items) { return add_items(rid, kind, items, 0); }
VoidResult insert(Id rid, const std::string& kind, const json::Value& items, std::size_t position) {
  return add_items(rid, kind, items, position);
}

// Looks only at the menu's direct items, not inside its submenus. If the same item stands there
// twice, only the first goes.
VoidResult remove(Id rid, const std::string& kind, const json::Value& item) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(menu.error());
  // The shape is checked first because the search below reads both parts without further tests.
  if (!item.is_array() || item.size() != 2 || !item[0].is_number_unsigned() || !item[1].is_string())
    return std::unexpected("an item is [rid, kind], not " + item.dump());
  auto& items = (*menu)->items;
  const auto found = std::ranges::find_if(items, [&](const auto& node) {
    // Both id and kind must match; a right id with the wrong kind is reported as not in the menu.
    return node->rid == item[0].get<Id>() && menus::kind_name(node->kind) == item[1].get<std::string>();
  });
  if (found == items.end())
    return std::unexpected("item " + item[0].dump() + " is not in " + kind + " " + std::to_string(rid));
  items.erase(found);
  return {};
}

// The removed item, or null when nothing stands at the position.
ValueResult remove_at(host::App& app, Id rid, const std::string& kind, std::size_t position) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(menu.error());
  auto& items = (*menu)->items;
  // With three items, position 2 removes the last and position 3 answers null. Nothing changed in
  // that case, so the trays are not refreshed.
  if (position >= items.size()) return json::Value();
  // Taken before the erase, which may drop the last reference to the item.
  json::Value removed = items[position]->handle();
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  // Called directly because `changing` wraps only functions without a value to answer, and this
  // one returns the removed item.
  refresh_tray_menus(app);
  return removed;
}

// Handles of the direct items in menu order; an empty menu gives an empty list, not null.
ValueResult items(Id rid, const std::string& kind) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(menu.error());
  json::Value out = json::Value::array();
  for (const auto& node : (*menu)->items) out.push_back(node->handle());
  return out;
}

// Answers the first direct item with this id, or null when there is none. Items within submenus
// are not searched.
ValueResult get(Id rid, const std::string& kind, const std::string& id) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(menu.error());
  for (const auto& node : (*menu)->items)
    if (node->id == id) return node->handle();
  return json::Value();
}

CommandResult<void> popup(host::App& app, const std::string& caller, Id rid, const std::string& kind,
                          const std::optional<std::string>& label, const std::optional<json::Value>& at) {
  auto menu = node_for(rid, kind, kHolders, "items");
  if (!menu) return std::unexpected(CommandError{"menu", menu.error()});
  // The call may name another window to show the menu over; otherwise it is the calling one.
  const std::string& name = label.value_or(caller);
  host::Window* window = app.window(name);
  if (!window) return std::unexpected(CommandError{"window_label", host::App::no_window_text(name)});
  // Stays empty when the call gives no point, which leaves the placement to popup_menu.
  std::optional<host::PixelPoint> spot;
  if (at) {
    // A missing coordinate counts as 0 and fractions are cut off, so {"x": 12.7} becomes the point
    // 12, 0. A value that is not an object is refused below.
    auto x = field<double>(*at, "x", 0);
    auto y = field<double>(*at, "y", 0);
    if (!at->is_object() || !x || !y) return std::unexpected(CommandError{"menu", "at: expected {x, y} in pixels"});
    spot = host::PixelPoint{static_cast<int>(*x), static_cast<int>(*y)};
  }
  // The GTK menu is made from the nodes as they are now, so earlier changes to texts, marks or
  // items show without a refresh.
  auto shown = host::popup_menu(*window, menus::gtk_menu_of(app, **menu), spot);
  if (!shown) return std::unexpected(CommandError{"menu", shown.error()});
  return {};
}

ValueResult text(Id rid, const std::string& kind) {
  auto node = node_for(rid, kind, kTexts, "text");
  if (!node) return std::unexpected(node.error());
  return json::Value((*node)->text);
}
// Changes only the node. Menus shown in trays follow through the refresh that `changing` adds at
// registration.
VoidResult set_text(Id rid, const std::string& kind, const std::string& value) {
  auto node = node_for(rid, kind, kTexts, "text");
  if (!node) return std::unexpected(node.error());
  (*node)->text = value;
  return {};
}

ValueResult is_enabled(Id rid, const std::string& kind) {
  // Uses the same kinds as the text commands, so submenus can be disabled too.
  auto node = node_for(rid, kind, kTexts, "enabled state");
  if (!node) return std::unexpected(node.error());
  return json::Value((*node)->enabled);
}
VoidResult set_enabled(Id rid, const std::string& kind, bool enabled) {
  auto node = node_for(rid, kind, kTexts, "enabled state");
  if (!node) return std::unexpected(node.error());
  (*node)->enabled = enabled;
  return {};
}

ValueResult is_checked(Id rid, const std::string& kind) {
  // Only check items have a mark; a plain item or an icon item gets the refusal.
  auto node = node_for(rid, kind, {Kind::Check}, "check mark");
  if (!node) return std::unexpected(node.error());
  return json::Value((*node)->checked);
}
VoidResult set_checked(Id rid, const std::string& kind, bool checked) {
  auto node = node_for(rid, kind, {Kind::Check}, "check mark");
  if (!node) return std::unexpected(node.error());
  (*node)->checked = checked;
  return {};
}

// Submenus have a text but no accelerator, so the list of kinds is narrower than for the texts.
VoidResult set_accelerator(Id rid, const std::string& kind, const std::optional<std::string>& accelerator) {
  auto node = node_for(rid, kind, {Kind::MenuItem, Kind::Check, Kind::Icon}, "accelerator");
  if (!node) return std::unexpected(node.error());
  // Null and the empty string both remove the accelerator. The parsed form and its text are
  // cleared together so that they never disagree.
  if (!accelerator || accelerator->empty()) {
    (*node)->accelerator.reset();
    (*node)->accelerator_text.clear();
    return {};
  }
  // Parsed before anything is stored: a text that does not parse leaves the previous accelerator
  // in place.
  auto parsed = menus::accelerator_of(*accelerator);
  if (!parsed) return std::unexpected("accelerator: " + parsed.error());
  (*node)->accelerator = *parsed;
  (*node)->accelerator_text = *accelerator;
  return {};
}

// Without an icon id the item loses its icon. With one, the image must be held already; an unknown
// id is an error and the old icon stays.
VoidResult set_icon(Id rid, const std::string& kind, const std::optional<Id>& icon) {
  auto node = node_for(rid, kind, {Kind::Icon}, "icon");
  if (!node) return std::unexpected(node.error());
  std::shared_ptr<host::RgbaImage> image;
  if (icon) {
    auto held = held_image(*icon);
    if (!held) return std::unexpected("icon: " + held.error());
    image = std::move(*held);
  }
  (*node)->icon = std::move(image);
  return {};
}

// Registers a command that always refuses, so the web application gets a named error for it.
// "create_default" answers "a default menu bar is unsupported on this desktop".
void unsupported(CommandTable& table, const char* command, const char* what) {
  register_refused(table, std::string("plugin:menu|") + command,
                   {"unsupported", std::string(what) + " is unsupported on this desktop"});
}

}  // namespace

void register_menu(CommandTable& table) {
  // These two argument readers are shared by nearly all commands below, since a node is addressed
  // by its id and kind together.
  const auto rid = req<Id>("rid");
  const auto kind = req<std::string>("kind");
  // Not wrapped in `changing`: a new node is in no menu yet, so no tray can show it.
  table.sync("plugin:menu|new", bind(make, kind, opt<json::Value>("options")));
  table.sync("plugin:menu|append", bind(changing(append), app_handle, rid, kind, req<json::Value>("items")));
  table.sync("plugin:menu|prepend", bind(changing(prepend), app_handle, rid, kind, req<json::Value>("items")));
  table.sync("plugin:menu|insert",
             bind(changing(insert), app_handle, rid, kind, req<json::Value>("items"), req<std::size_t>("position")));
  table.sync("plugin:menu|remove", bind(changing(remove), app_handle, rid, kind, req<json::Value>("item")));
  table.sync("plugin:menu|remove_at", bind(remove_at, app_handle, rid, kind, req<std::size_t>("position")));
  table.sync("plugin:menu|items", bind(items, rid, kind));
  table.sync("plugin:menu|get", bind(get, rid, kind, req<std::string>("id")));
  table.sync("plugin:menu|popup",
             bind(popup, app_handle, window_label, rid, kind, opt<std::string>("window"), opt<json::Value>("at")));
  table.sync("plugin:menu|text", bind(text, rid, kind));
  table.sync("plugin:menu|set_text", bind(changing(set_text), app_handle, rid, kind, req<std::string>("text")));
  table.sync("plugin:menu|is_enabled", bind(is_enabled, rid, kind));
  table.sync("plugin:menu|set_enabled", bind(changing(set_enabled), app_handle, rid, kind, req<bool>("enabled")));
  table.sync("plugin:menu|is_checked", bind(is_checked, rid, kind));
  table.sync("plugin:menu|set_checked", bind(changing(set_checked), app_handle, rid, kind, req<bool>("checked")));
  table.sync("plugin:menu|set_accelerator",
             bind(changing(set_accelerator), app_handle, rid, kind, opt<std::string>("accelerator")));
  table.sync("plugin:menu|set_icon", bind(changing(set_icon), app_handle, rid, kind, opt<Id>("icon")));
  unsupported(table, "create_default", "a default menu bar");
  unsupported(table, "set_as_app_menu", "an application menu");
  unsupported(table, "set_as_window_menu", "a menu bar in the window");
  unsupported(table, "set_as_help_menu_for_nsapp", "a help menu of the application");
  unsupported(table, "set_as_windows_menu_for_nsapp", "a window list menu of the application");
}

}  // namespace ostrel::app::components
