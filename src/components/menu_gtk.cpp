/*
 * Draws a menu tree as GTK widgets and turns clicks back into events. gtk_menu_of and item_widget
 * call each other to walk down the submenus, and the widgets copy the state of the nodes at that
 * moment, so a later change to a node shows only after a rebuild. An item that is neither a
 * separator nor a submenu carries a weak link to its node, through which on_activate finds the id
 * to emit.
 */
#include "components/menu_gtk.hpp"

#include <gdk/gdkkeysyms.h>

#include <memory>

namespace ostrel::app::components::menus {
namespace {

constexpr const char* kNodeKey = "ostrel-menu-node";
constexpr int kIconSide = 16;

struct ItemTarget {
  host::App* app;
  std::weak_ptr<Node> node;
};

void on_activate(GtkMenuItem* item, gpointer) {
  // The tray's menu bridge delivers clicks on disabled items too.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  auto* target = static_cast<ItemTarget*>(g_object_get_data(G_OBJECT(item), kNodeKey));
  // The widget can outlive its node, as it holds only a weak reference; a click that comes after
  // that is dropped.
  auto node = target ? target->node.lock() : nullptr;
  if (!node) return;
  // GTK has already flipped the check mark when this handler runs, so the model takes the new
  // state before the event goes out.
  if (node->kind == Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  target->app->emit(kMenuEvent, json::Value(node->id));
}

GdkModifierType gdk_modifiers(const ostrel::shell::Modifiers& modifiers) {
  using ostrel::shell::Modifier;
  int mask = 0;
  if (modifiers.has(Modifier::Control)) mask |= GDK_CONTROL_MASK;
  if (modifiers.has(Modifier::Shift)) mask |= GDK_SHIFT_MASK;
  if (modifiers.has(Modifier::Alt)) mask |= GDK_MOD1_MASK;
  if (modifiers.has(Modifier::Super)) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

GtkWidget* icon_image(const host::RgbaImage& icon) {
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Rows are packed RGBA without padding: an image 32 pixels wide has a row stride of 128 bytes.
  g_autoptr(GdkPixbuf) full =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_autoptr(GdkPixbuf) small = gdk_pixbuf_scale_simple(full, kIconSide, kIconSide, GDK_INTERP_BILINEAR);
  return gtk_image_new_from_pixbuf(small);
}

GtkWidget* item_widget(host::App& app, const std::shared_ptr<Node>& node) {
  if (node->separator) return gtk_separator_menu_item_new();
  GtkWidget* item = node->kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new(node->text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  // This only draws the key beside the text; nothing here binds it.
  if (node->accelerator)
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), node->accelerator->key.keysym,
                              gdk_modifiers(node->accelerator->modifiers));
  if (node->icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_add(GTK_CONTAINER(box), icon_image(*node->icon));
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  gtk_widget_set_sensitive(item, node->enabled);
  // Set before the handler is connected: a change of state fires "activate", which would otherwise
  // emit a menu event while the menu is being built.
  if (node->kind == Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  if (node->kind == Kind::Submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), gtk_menu_of(app, *node));
  } else {
    g_object_set_data_full(
        G_OBJECT(item), kNodeKey, new ItemTarget{&app, node},
        +[](gpointer target) { delete static_cast<ItemTarget*>(target); });
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
  }
  return item;
}

}  // namespace

GtkWidget* gtk_menu_of(host::App& app, const Node& menu) {
  GtkWidget* out = gtk_menu_new();
  for (const auto& node : menu.items) {
    GtkWidget* item = item_widget(app, node);
    gtk_widget_show_all(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(out), item);
  }
  return out;
}

}  // namespace ostrel::app::components::menus
