#include "ostrel/host/file_dialog.hpp"

#include "ostrel/host/glib_ptr.hpp"
#include "web_window.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace ostrel::host {
namespace {

// The chooser showing now; there is at most one (UI thread only).
bool g_showing = false;
// Without it GTK would title the chooser with the program name, the application id.
std::string g_application_name;

// Owned by the response handler, and with it the chooser, until the user answers.
struct Pending {
  GObjectPtr<GtkFileChooserNative> chooser;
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
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, pattern_of(extension).c_str());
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

// The chosen paths that are not UTF-8, by the display names the page was given.
struct ShownPaths {
  static constexpr std::size_t kKept = 256;  // far more than a user chooses in one run
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> paths;
};

ShownPaths& shown_paths() {
  static ShownPaths shown;
  return shown;
}

// The path with every byte that is not part of valid UTF-8 written as "\xHH": a text
// for these bytes alone, where display names of different bytes can be equal.
std::string escaped(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const gchar* valid_end = nullptr;
    g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), &valid_end);
    const auto valid = static_cast<std::size_t>(valid_end - bytes.data());
    out.append(bytes.substr(0, valid));
    if (valid == bytes.size()) break;
    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[valid]));
    bytes.remove_prefix(valid + 1);
  }
  return out;
}

// The text the page gets for a path: the path itself when it is UTF-8, else its
// display name, remembered so that the page's later calls reach the same file. A
// display name that already stands for other bytes (two names GLib shows alike) gives
// way to the escaped bytes, so that each text the page holds names one file.
std::string shown(const char* path) {
  auto& remembered = shown_paths();
  std::lock_guard hold(remembered.lock);
  if (g_utf8_validate(path, -1, nullptr)) {
    // The text now names this file, whatever the page was given for it before.
    if (auto it = remembered.paths.find(std::string_view(path)); it != remembered.paths.end())
      remembered.paths.erase(it);
    return path;
  }
  g_autofree gchar* display = g_filename_display_name(path);
  std::string name(display);
  if (auto it = remembered.paths.find(name); it != remembered.paths.end() && it->second != path) name = escaped(path);
  if (remembered.paths.size() >= ShownPaths::kKept) remembered.paths.clear();
  remembered.paths.insert_or_assign(name, path);
  return name;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  g_autoslist(GFile) files = gtk_file_chooser_get_files(chooser);
  for (GSList* at = files; at; at = at->next) {
    g_autofree char* path = g_file_get_path(G_FILE(at->data));
    // A location without a local path (a remote share the chooser browsed) cannot be
    // handed to the page as a path.
    if (path) paths.push_back(shown(path));
  }
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
  g_showing = false;
  pending->done(std::move(chosen));
}

}  // namespace

std::expected<void, std::string> open_file_dialog(Window& parent, OpenDialog options, DialogDone done) {
  if (g_showing) return std::unexpected(std::string("a file dialog is already open"));
  auto* window = dynamic_cast<WebWindow*>(&parent);
  if (!window) return std::unexpected("window " + parent.label() + " cannot own a dialog");
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string& title = options.title.empty() ? g_application_name : options.title;
  GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                                       window->gtk_window(), action, nullptr, nullptr));
  auto* dialog = GTK_NATIVE_DIALOG(chooser.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  auto* as_chooser = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_select_multiple(as_chooser, options.multiple);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  add_filters(as_chooser, options.filters);
  if (options.default_path) start_at(as_chooser, *options.default_path);
  auto* pending = new Pending{std::move(chooser), std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_showing = true;
  gtk_native_dialog_show(dialog);
  return {};
}

void set_dialog_application_name(std::string name) { g_application_name = std::move(name); }

std::filesystem::path chosen_path(std::string_view given) {
  auto& remembered = shown_paths();
  std::lock_guard hold(remembered.lock);
  auto it = remembered.paths.find(given);
  return it == remembered.paths.end() ? std::filesystem::path(given) : std::filesystem::path(it->second);
}

}  // namespace ostrel::host
