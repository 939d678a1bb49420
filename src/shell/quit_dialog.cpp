#include "shell/quit_dialog.hpp"

#include "shell/refresh.hpp"

#include "ostrel/host/native_window.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/shell_state.hpp"
#include "ostrel/store/store.hpp"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

namespace ostrel::app::shell {
namespace {

namespace rules = ostrel::shell;

GtkWidget* open_dialog = nullptr;

// A listing that fails counts as no upload in progress.
bool upload_in_progress(host::App& app) {
  auto store = app.states().get<store::Store>();
  if (!store) return false;
  auto tasks = store->list_uploads();
  return tasks && rules::upload_in_progress(*tasks);
}

void set_texts(GtkWidget* dialog, const rules::QuitPrompt& prompt) {
  g_object_set(dialog, "text", prompt.title.c_str(), "secondary-text", prompt.message.c_str(), nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  GtkDialog* d = GTK_DIALOG(dialog);
  gtk_button_set_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CANCEL)), prompt.cancel.c_str());
  gtk_button_set_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)), prompt.confirm.c_str());
}

#ifdef GDK_WINDOWING_X11
// The workspace the window manager keeps `window` on: none when it has not said (a
// window not yet managed) and for one shown on every workspace.
std::optional<unsigned long> workspace_of(GdkWindow* window) {
  Display* x = GDK_WINDOW_XDISPLAY(window);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_NET_WM_DESKTOP");
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  const int status = XGetWindowProperty(x, GDK_WINDOW_XID(window), property, 0, 1, False, XA_CARDINAL, &type, &format,
                                        &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
  std::optional<unsigned long> workspace;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 1)
    workspace = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  constexpr unsigned long kEveryWorkspace = 0xFFFFFFFF;
  if (workspace == kEveryWorkspace) return std::nullopt;
  return workspace;
}
#endif

// Whether the window manager keeps `window` on a workspace other than the user's.
bool elsewhere(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native || !GDK_IS_X11_WINDOW(native)) return false;
  const auto workspace = workspace_of(native);
  return workspace && *workspace != gdk_x11_screen_get_current_desktop(gdk_window_get_screen(native));
#else
  (void)window;
  return false;
#endif
}

// A dialog asked again while it stands on another workspace comes to the user's.
void to_users_workspace(GtkWidget* dialog) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(dialog);
  if (native && GDK_IS_X11_WINDOW(native) && elsewhere(dialog)) gdk_x11_window_move_to_current_desktop(native);
#else
  (void)dialog;
#endif
}

void present(GtkWidget* dialog) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(dialog);
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
  gtk_window_present_with_time(GTK_WINDOW(dialog), time);
}

// Over the main window where the user sees it; else on its own, in a window group of
// its own: a window manager puts a dialog of the application's group (or one over a
// window) on that window's workspace, and the user is on another. Above the client's
// other windows either way: the widget stays above everything too.
void place(host::App& app, GtkWindow* dialog) {
  host::Window* main = app.window(rules::kMainWindow);
  GtkWindow* parent = main && main->visible() ? host::native_window(*main) : nullptr;
  if (parent && elsewhere(GTK_WIDGET(parent))) parent = nullptr;
  gtk_window_set_transient_for(dialog, parent);
  gtk_window_set_position(dialog, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_keep_above(dialog, TRUE);
  gtk_widget_realize(GTK_WIDGET(dialog));
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(dialog)))
    gdk_window_set_group(native, parent ? nullptr : native);
}

}  // namespace

std::optional<rules::QuitPrompt> quit_question(host::App& app) {
  auto shell = app.states().get<rules::ShellState>();
  const rules::Labels labels = shell ? shell->labels() : rules::Labels{};
  return rules::quit_prompt(labels, recording_status(app).has_value(), upload_in_progress(app));
}

void ask_to_quit(host::App& app, const rules::QuitPrompt& prompt, std::function<void(bool)> answer) {
  if (open_dialog) {
    host::App::on_ui([&app, prompt] {
      if (!open_dialog) return;
      set_texts(open_dialog, prompt);
      place(app, GTK_WINDOW(open_dialog));
      to_users_workspace(open_dialog);
      present(open_dialog);
    });
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             prompt.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  set_texts(dialog, prompt);
  auto* held = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        // Destroying the dialog frees the closure's copy: call a copy of our own.
        auto callback = *static_cast<std::function<void(bool)>*>(data);
        open_dialog = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        callback(response == GTK_RESPONSE_ACCEPT);
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      static_cast<GConnectFlags>(0));
  open_dialog = dialog;
  host::App::on_ui([&app, dialog] {
    place(app, GTK_WINDOW(dialog));
    gtk_widget_show_all(dialog);
    present(dialog);
  });
}

void follow_quit_question(host::App& app) {
  if (!open_dialog) return;
  const auto prompt = quit_question(app);
  if (!prompt) return gtk_dialog_response(GTK_DIALOG(open_dialog), GTK_RESPONSE_CANCEL);
  set_texts(open_dialog, *prompt);
  if (GdkWindow* native = gtk_widget_get_window(open_dialog)) gdk_window_raise(native);
}

}  // namespace ostrel::app::shell
