#include "shell/quit_dialog.hpp"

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

}  // namespace

void ask_to_quit(const ostrel::shell::QuitPrompt& prompt, std::function<void(bool)> answer) {
  if (open_dialog) return present(open_dialog);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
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
  gtk_widget_show_all(dialog);
  present(dialog);
}

}  // namespace ostrel::app::shell
