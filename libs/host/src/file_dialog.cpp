#include "ostrel/host/file_dialog.hpp"

#include "web_window.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>

namespace ostrel::host {
namespace {

// The chooser showing now; there is at most one (UI thread only).
bool g_showing = false;

struct Pending {
  GtkFileChooserNative* chooser;
  DialogDone done;
};

// "png" matches "a.png" and "A.PNG": the desktop's file names do not keep one case.
std::string pattern_of(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, pattern_of(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

void start_at(GtkFileChooser* chooser, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path start(path);
  if (std::filesystem::is_directory(start, ec)) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  } else if (std::filesystem::exists(start, ec)) {
    gtk_file_chooser_set_filename(chooser, start.c_str());
  } else if (std::filesystem::is_directory(start.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* at = files; at; at = at->next) {
    char* path = g_file_get_path(G_FILE(at->data));
    // A location without a local path (a remote share the chooser browsed) cannot be
    // handed to the page as a path.
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
  g_showing = false;
  g_object_unref(pending->chooser);
  pending->done(std::move(chosen));
}

}  // namespace

std::expected<void, std::string> open_file_dialog(Window& parent, OpenDialog options, DialogDone done) {
  if (g_showing) return std::unexpected(std::string("a file dialog is already open"));
  auto* window = dynamic_cast<WebWindow*>(&parent);
  if (!window) return std::unexpected("window " + parent.label() + " cannot own a dialog");
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), window->gtk_window(), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(as_chooser, options.multiple);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  add_filters(as_chooser, options.filters);
  if (options.default_path) start_at(as_chooser, *options.default_path);
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  g_showing = true;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return {};
}

}  // namespace ostrel::host
