/*
 * Takes URI drags away from the web view by handling its GTK drag signals and sends the result to
 * the page as one event. A drag passes through on_motion(), which offers a copy, then on_drop(),
 * which requests the data, then on_data(), which unpacks it. The last two are linked by a mark on
 * the drag context.
 */
#include "shell/drop.hpp"

#include "ostrel/host/native_window.hpp"
#include "ostrel/shell/main_window.hpp"

#include <gtk/gtk.h>

namespace ostrel::app::shell::drop {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kOurs = "ostrel-dropped-files";

bool carries_uris(GdkDragContext* context) {
  const GdkAtom uris = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_uris(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_uris(context)) return FALSE;
  // Tells on_data() that this request is ours; data arriving for an unmarked context is left to
  // the web view.
  g_object_set_data(G_OBJECT(context), kOurs, GINT_TO_POINTER(1));
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer app) {
  if (!g_object_get_data(G_OBJECT(context), kOurs)) return;
  // Keeps handlers that have not yet run from acting on the same data.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  json::Value paths = json::Value::array();
  int others = 0;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.push_back(std::string(path));
    else ++others;
  }
  // Success, but without asking the source to delete its data: the drop was a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
  static_cast<host::App*>(app)->emit_to(ostrel::shell::kMainWindow, kDroppedEvent,
                                        json::Value{{"paths", std::move(paths)}, {"others", others}});
}

}  // namespace

void accept_files(host::App& app, host::Window& main) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(host::native_window(main)));
  if (!view) return;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &app);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &app);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &app);
}

}  // namespace ostrel::app::shell::drop
