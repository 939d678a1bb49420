#include "shell/quit_dialog.hpp"

#include "ostrel/host/native_window.hpp"
#include "ostrel/shell/main_window.hpp"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ostrel::app::shell {
namespace {

GtkWidget* open_dialog = nullptr;

void present(GtkWidget* dialog) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(dialog);
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
  gtk_window_present_with_time(GTK_WINDOW(dialog), time);
}

// Without a parent a window manager puts the dialog anywhere, under the widget that
// stays above everything too.
void stand_over_main(host::App& app, GtkWindow* dialog) {
  host::Window* main = app.window(ostrel::shell::kMainWindow);
  if (main && main->visible()) {
    gtk_window_set_transient_for(dialog, host::native_window(*main));
    gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
    return;
  }
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_keep_above(dialog, TRUE);
}

}  // namespace

void ask_to_quit(host::App& app, const ostrel::shell::QuitPrompt& prompt, std::function<void(bool)> answer) {
  if (open_dialog) {
    host::App::on_ui([] {
      if (open_dialog) present(open_dialog);
    });
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             prompt.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", prompt.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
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
    stand_over_main(app, GTK_WINDOW(dialog));
    gtk_widget_show_all(dialog);
    present(dialog);
  });
}

}  // namespace ostrel::app::shell
