// "plugin:tray|...": tray items the web application makes, each its own indicator on
// the StatusNotifier bus beside the client's own tray, with a menu of the menu tree.
// Icons go to the indicator as PNG files in the client's private tray folder. What
// indicators cannot do (template icons, a left click that does not open the menu, a
// folder chosen by the page) answers "unsupported".
#include "components/components.hpp"
#include "components/menu_gtk.hpp"
#include "components/menu_model.hpp"
#include "components/resource_table.hpp"
#include "components/tray_menus.hpp"

#include "shell/tray_icons.hpp"
#include "shell/tray_indicator.hpp"

#include "ostrel/host/glib_ptr.hpp"

#include <map>

namespace ostrel::app::components {
namespace {

using shell::tray::IndicatorLibrary;
using Id = host::ResourceTable::Id;
using VoidResult = std::expected<void, std::string>;

// The status that hides an indicator; set_visible sends it, and the item itself stays registered.
constexpr int kPassive = 0;

// The library is loaded on first use and the outcome is kept for the life of the process. That
// includes a failure, so a library installed later is found only after a restart.
const std::expected<IndicatorLibrary, std::string>& indicator_library() {
  static const auto lib = shell::tray::load_indicator_library(shell::tray::default_library_names());
  return lib;
}

// Declared ahead because the map below names the type, while TrayItem::close in turn needs the
// map.
struct TrayItem;
// By the page's id; UI thread only.
std::map<std::string, std::weak_ptr<TrayItem>, std::less<>>& trays() {
  // The map holds weak references, so it finds items by id without keeping them alive; the
  // resource table is what owns them.
  static std::map<std::string, std::weak_ptr<TrayItem>, std::less<>> all;
  return all;
}

// One indicator with all it shows. make fills it in step by step and close undoes that. The lib
// and app members are needed by each show_ method, so they are set before the first of those
// calls.
struct TrayItem : host::Resource {
  host::App* app = nullptr;
  IndicatorLibrary lib;
  host::GObjectPtr<IndicatorLibrary::Indicator> indicator;
  Id rid = 0;
  std::string id;
  // Null means no menu was given. A strong reference, so the tree stays alive while the tray shows
  // it.
  std::shared_ptr<menus::Node> menu;
  std::string title, tooltip;
  unsigned icon_serial = 0;
  std::filesystem::path icon_file;  // none without an icon

  // The indicator leaves the bus with its last reference.
  void close() override {
    trays().erase(id);
    // The indicator goes before the file, so it never names an icon that has been deleted.
    indicator.reset();
    drop_icon_file();
  }

  // A failed removal is ignored, and the path is forgotten either way, so a second call does
  // nothing.
  void drop_icon_file() {
    std::error_code ignored;
    if (!icon_file.empty()) std::filesystem::remove(icon_file, ignored);
    icon_file.clear();
  }

  // A GtkMenu is a picture of the tree at one moment, so each call builds a new one. Without a
  // node the indicator gets an empty menu.
  void show_menu() { lib.set_menu(indicator.get(), GTK_MENU(menu ? menus::gtk_menu_of(*app, *menu) : gtk_menu_new())); }
  // The indicator has no tooltip of its own; hosts show the title instead.
  void show_title() { lib.set_title(indicator.get(), (tooltip.empty() ? title : tooltip).c_str()); }

  // Replaces the icon, or clears it when the image is null. If the folder or the file cannot be
  // made, it returns before touching the indicator, so the old icon and its file stay in use. For
  // rid 5 the first file is item-5-1.png and the next item-5-2.png.
  VoidResult show_icon(const std::shared_ptr<host::RgbaImage>& image) {
    if (!image) {
      lib.set_icon(indicator.get(), "", "");
      drop_icon_file();
      return {};
    }
    const auto folder = shell::tray::icon_folder(app->config().identifier);
    if (auto made = shell::tray::make_private_folder(folder); !made) return made;
    // A new name each time: hosts keep an icon they have read under its path.
    const auto path = folder / ("item-" + std::to_string(rid) + "-" + std::to_string(++icon_serial) + ".png");
    const ostrel::shell::RgbaImage pixels{static_cast<std::uint32_t>(image->width),
                                          static_cast<std::uint32_t>(image->height), image->rgba};
    if (auto written = shell::tray::write_png(path, pixels); !written) return written;
    lib.set_icon(indicator.get(), path.c_str(), "");
    // The old file goes only after the indicator points at the new one. icon_file is set after
    // this call, because drop_icon_file deletes whatever it names and would otherwise remove the
    // new icon.
    drop_icon_file();
    icon_file = path;
    return {};
  }
};

std::expected<std::shared_ptr<TrayItem>, std::string> tray(Id rid) {
  if (auto found = resource_table().get<TrayItem>(rid)) return found;
  return std::unexpected("no tray with id " + std::to_string(rid));
}

// Three outcomes: an image, null when no id was given (show_icon then clears the icon), or an
// error for an id that holds no image.
std::expected<std::shared_ptr<host::RgbaImage>, std::string> image_of(const std::optional<Id>& rid) {
  if (!rid) return nullptr;
  return held_image(*rid);
}

// As with image_of, null is a valid answer and means no menu. The kind is checked before the
// look-up, and find then confirms that the node really is of that kind.
std::expected<std::shared_ptr<menus::Node>, std::string> menu_of(const json::Value& handle) {
  if (handle.is_null()) return nullptr;
  if (!handle.is_array() || handle.size() != 2 || !handle[0].is_number_unsigned() || !handle[1].is_string())
    return std::unexpected("menu: expected [rid, kind], not " + handle.dump());
  const auto kind = handle[1].get<std::string>();
  if (kind != "Menu" && kind != "Submenu") return std::unexpected("menu: a " + kind + " is not a menu");
  return menus::find(handle[0].get<Id>(), kind);
}

CommandError unsupported(std::string what) { return {"unsupported", what + " is unsupported on this desktop"}; }

// What indicators cannot do, refused whether asked at `new` or later.
std::optional<CommandError> refused_option(const json::Value& options) {
  // True only when the key is present, is a boolean and equals the refused value. So
  // "menuOnLeftClick": false is refused, while true, an absent key or a value of another type
  // passes.
  auto flag = [&](const char* key, bool refused) {
    auto found = options.find(key);
    return found != options.end() && found->is_boolean() && found->get<bool>() == refused;
  };
  if (flag("iconAsTemplate", true)) return unsupported("a template icon");
  if (flag("menuOnLeftClick", false) || flag("showMenuOnLeftClick", false))
    return unsupported("a left click that does not open the menu");
  if (auto path = options.find("tempDirPath"); path != options.end() && !path->is_null())
    return unsupported("a folder of the page's choice for tray icons");
  return std::nullopt;
}

// Makes a tray in two stages. Options, icon, menu and id are all checked first, when a refusal has
// nothing to undo; only then is the item entered in the table and its indicator made, and each
// later failure takes back what was done.
std::expected<json::Value, Rejection> make(host::App& app, const std::optional<json::Value>& given) {
  const json::Value options = given && given->is_object() ? *given : json::Value::object();
  if (given && !given->is_null() && !given->is_object())
    return std::unexpected(Rejection::text("options: expected an object"));
  if (auto refused = refused_option(options)) return std::unexpected(Rejection(*refused));
  auto id = field<std::string>(options, "id", "");
  auto title = field<std::string>(options, "title", "");
  auto tooltip = field<std::string>(options, "tooltip", "");
  auto icon_rid = field<std::optional<Id>>(options, "icon", std::nullopt);
  for (const auto* read : {&id, &title, &tooltip})
    if (!*read) return std::unexpected(Rejection::text(read->error()));
  if (!icon_rid) return std::unexpected(Rejection::text(icon_rid.error()));
  auto icon = image_of(*icon_rid);
  if (!icon) return std::unexpected(Rejection::text(icon.error()));
  auto menu = menu_of(options.contains("menu") ? options["menu"] : json::Value());
  if (!menu) return std::unexpected(Rejection::text(menu.error()));
  if (!id->empty() && trays().contains(*id))
    return std::unexpected(Rejection::text("a tray with id " + *id + " exists"));

  const auto& lib = indicator_library();
  if (!lib)
    return std::unexpected(Rejection(CommandError{"unavailable", "plugin:tray|new is unavailable: " + lib.error()}));
  auto item = std::make_shared<TrayItem>();
  item->app = &app;
  item->lib = *lib;
  item->menu = *menu;
  item->title = *title;
  item->tooltip = *tooltip;
  // Comes first because the default id, the indicator's name and the icon's file name are all
  // derived from the rid.
  item->rid = resource_table().add(item);
  item->id = id->empty() ? std::to_string(item->rid) : *id;
  const std::string indicator_id = "ostrel_tray_" + std::to_string(item->rid);
  item->indicator.reset(lib->create(indicator_id.c_str(), "", IndicatorLibrary::kApplicationStatus));
  if (!item->indicator) {
    // No icon file and no entry in trays() exist yet, so only the table entry has to be taken
    // back.
    resource_table().forget(item->rid);
    return std::unexpected(Rejection(CommandError{"unavailable", "the indicator library made no indicator"}));
  }
  if (auto shown = item->show_icon(*icon); !shown) {
    // Now there is an indicator as well, so the item is closed rather than just forgotten.
    resource_table().close(item->rid);
    return std::unexpected(Rejection::text(shown.error()));
  }
  item->show_menu();
  item->show_title();
  // Made active only once icon, menu and title are set, so that hosts do not show a half-filled
  // item.
  item->lib.set_status(item->indicator.get(), IndicatorLibrary::kActive);
  trays()[item->id] = item;
  return json::Value::array({item->rid, item->id});
}

json::Value get_by_id(const std::string& id) {
  auto found = trays().find(id);
  // An unknown id and an item that is already gone both answer null, not an error.
  auto item = found == trays().end() ? nullptr : found->second.lock();
  if (!item) return nullptr;
  return json::Value::array({item->rid, item->id});
}

VoidResult remove_by_id(const std::string& id) {
  auto found = trays().find(id);
  auto item = found == trays().end() ? nullptr : found->second.lock();
  if (!item) return std::unexpected("no tray with id " + id);
  // Closing erases the map entry, so `found` must not be used after this; `item` keeps the object
  // alive until the function returns.
  resource_table().close(item->rid);
  return {};
}

VoidResult set_icon(Id rid, const std::optional<Id>& icon) {
  auto item = tray(rid);
  if (!item) return std::unexpected(item.error());
  auto image = image_of(icon);
  if (!image) return std::unexpected(image.error());
  return (*item)->show_icon(*image);
}

VoidResult set_menu(Id rid, const json::Value& handle) {
  auto item = tray(rid);
  if (!item) return std::unexpected(item.error());
  // Resolved before anything is changed, so a bad handle leaves the old menu in place.
  auto menu = menu_of(handle);
  if (!menu) return std::unexpected(menu.error());
  (*item)->menu = *menu;
  (*item)->show_menu();
  return {};
}

// One body serves both title and tooltip, with the member chosen at compile time. An absent value
// clears the text, and show_title then decides which of the two is shown.
template <std::string TrayItem::*text>
VoidResult set_text(Id rid, const std::optional<std::string>& value) {
  auto item = tray(rid);
  if (!item) return std::unexpected(item.error());
  (**item).*text = value.value_or("");
  (*item)->show_title();
  return {};
}

VoidResult set_visible(Id rid, bool visible) {
  auto item = tray(rid);
  if (!item) return std::unexpected(item.error());
  (*item)->lib.set_status((*item)->indicator.get(), visible ? IndicatorLibrary::kActive : kPassive);
  return {};
}

// Accepts only what indicators do anyway, so true changes nothing. The rid is checked first: an
// unknown tray is reported as such even when on_left is false.
CommandResult<void> set_show_menu_on_left_click(Id rid, bool on_left) {
  auto item = tray(rid);
  if (!item) return std::unexpected(CommandError{"tray", item.error()});
  if (!on_left) return std::unexpected(unsupported("a left click that does not open the menu"));
  return {};
}

void refused(CommandTable& table, const char* command, std::string what) {
  register_refused(table, std::string("plugin:tray|") + command, unsupported(std::move(what)));
}

}  // namespace

// Rebuilds the menu of every live tray that has one, since a changed node may sit at any depth and
// in several menus. Trays without a menu show an empty one that cannot have changed.
void refresh_tray_menus(host::App&) {
  for (const auto& [id, weak] : trays())
    if (auto item = weak.lock(); item && item->menu) item->show_menu();
}

void register_tray(CommandTable& table) {
  const auto rid = req<Id>("rid");
  table.sync("plugin:tray|new", bind(make, app_handle, opt<json::Value>("options")));
  table.sync("plugin:tray|get_by_id", bind(get_by_id, req<std::string>("id")));
  table.sync("plugin:tray|remove_by_id", bind(remove_by_id, req<std::string>("id")));
  table.sync("plugin:tray|set_icon", bind(set_icon, rid, opt<Id>("icon")));
  table.sync("plugin:tray|set_menu", bind(set_menu, rid, req<json::Value>("menu")));
  table.sync("plugin:tray|set_tooltip", bind(set_text<&TrayItem::tooltip>, rid, opt<std::string>("tooltip")));
  table.sync("plugin:tray|set_title", bind(set_text<&TrayItem::title>, rid, opt<std::string>("title")));
  table.sync("plugin:tray|set_visible", bind(set_visible, rid, req<bool>("visible")));
  table.sync("plugin:tray|set_show_menu_on_left_click", bind(set_show_menu_on_left_click, rid, req<bool>("onLeft")));
  // These are refused by name with the same texts that refused_option gives for the matching
  // options of `new`.
  refused(table, "set_icon_as_template", "a template icon");
  refused(table, "set_icon_with_as_template", "a template icon");
  refused(table, "set_temp_dir_path", "a folder of the page's choice for tray icons");
}

}  // namespace ostrel::app::components
