#include "ostrel/host/file_dialog.hpp"

#include "ostrel/host/glib_ptr.hpp"
#include "web_window.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ostrel::host {
namespace {

// The chooser showing now; there is at most one (UI thread only).
bool g_showing = false;
// Without it GTK would title the chooser with the program name, the application id.
std::string g_application_name;

// Owned by the response handler, and with it the chooser, until the user answers: the
// portal's stand-in object, or the dialog of our own.
struct Pending {
  GObjectPtr<GtkFileChooserNative> portal;
  GtkWidget* dialog = nullptr;
  DialogDone done;

  ~Pending() {
    if (dialog) gtk_widget_destroy(dialog);
  }
};

// GTK hands a native chooser to the desktop's portal inside a Flatpak sandbox or when
// GTK_USE_PORTAL is 1; the desktop then draws, titles and sizes it. Anywhere else GTK
// would show its own dialog at the size it kept from its last use, however tall that
// screen was, and under Wayland nothing pulls it back onto a smaller one: the dialog is ours.
bool portal_serves() {
  const char* asked = g_getenv("GTK_USE_PORTAL");
  return (asked && asked[0] == '1') || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
}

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

// The "response" of either kind of chooser; the dialog's own goes with `pending`.
void on_response(GObject* chooser, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(chooser));
  g_showing = false;
  pending->done(std::move(chosen));
}

void show_portal(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                 const std::function<void(GtkFileChooser*)>& prepare, DialogDone done) {
  GObjectPtr<GtkFileChooserNative> chooser(
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr));
  auto* dialog = GTK_NATIVE_DIALOG(chooser.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  prepare(GTK_FILE_CHOOSER(chooser.get()));
  auto* pending = new Pending{std::move(chooser), nullptr, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(dialog);
}

// Limits the dialog to the work area of the monitor its parent is on; GTK's own size
// then applies only where it fits.
void fit_to_monitor(GtkWindow* dialog, GtkWindow* parent) {
  GdkWindow* shown_on = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
  GdkMonitor* monitor =
      shown_on ? gdk_display_get_monitor_at_window(display, shown_on) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // A tenth of the area on each axis stays free: the frame, a panel GDK cannot see
  // (Wayland tells no work area), and room to see which window asked.
  GdkGeometry limits{};
  limits.max_width = std::max(1, work.width * 9 / 10);
  limits.max_height = std::max(1, work.height * 9 / 10);
  gtk_window_set_geometry_hints(dialog, nullptr, &limits, GDK_HINT_MAX_SIZE);
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
}

void show_dialog(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                 const std::function<void(GtkFileChooser*)>& prepare, DialogDone done) {
  // GTK's own words for the buttons, in the user's language.
  const char* accept = g_dgettext("gtk30", action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                  g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  fit_to_monitor(GTK_WINDOW(dialog), parent);
  prepare(GTK_FILE_CHOOSER(dialog));
  auto* pending = new Pending{GObjectPtr<GtkFileChooserNative>(), dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

std::expected<void, std::string> open_file_dialog(Window& parent, OpenDialog options, DialogDone done) {
  if (g_showing) return std::unexpected(std::string("a file dialog is already open"));
  auto* window = dynamic_cast<WebWindow*>(&parent);
  if (!window) return std::unexpected("window " + parent.label() + " cannot own a dialog");
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string& title = options.title.empty() ? g_application_name : options.title;
  const auto prepare = [&options](GtkFileChooser* chooser) {
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) start_at(chooser, *options.default_path);
  };
  g_showing = true;
  if (portal_serves()) show_portal(window->gtk_window(), title, action, prepare, std::move(done));
  else show_dialog(window->gtk_window(), title, action, prepare, std::move(done));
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
