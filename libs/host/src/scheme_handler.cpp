/*
 * Makes a per-user desktop entry the handler of a client's URL scheme, unless another entry
 * already holds it. ensure_registered asks GIO for the current default and, from the answer,
 * leaves it alone, refreshes our entry file, or writes the file and then claims the default. It
 * does not consult packaged, so a caller that cares must ask first.
 */
#include "ostrel/host/scheme_handler.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace ostrel::host::scheme_handler {
namespace {

std::string content_type(const Client& client) { return "x-scheme-handler/" + client.scheme; }

std::filesystem::path entry_file(const Client& client) {
  return std::filesystem::path(g_get_user_data_dir()) / "applications" / entry_id(client);
}

// Writes the entry unless it already reads so.
std::expected<void, std::string> write_entry(const Client& client) {
  const auto file = entry_file(client);
  const std::string text = entry_text(client);
  // An unchanged entry is not rewritten; a moved executable changes the Exec line, so the text
  // differs and the file is replaced.
  if (auto now = fs::read_file(file); now && *now == text) return {};
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  if (auto written = fs::write_atomic(file, text); !written)
    return std::unexpected(written.error().with_context("cannot write " + file.string()).message);
  return {};
}

}  // namespace

// For an executable /usr/bin/app this looks in /usr/share/applications; a lookup that fails counts
// as not packaged.
bool packaged(const Client& client) {
  std::error_code ec;
  const auto prefix = client.executable.parent_path().parent_path();
  return std::filesystem::is_regular_file(prefix / "share" / "applications" / (client.identifier + ".desktop"), ec);
}

// The .build part keeps this id apart from the packaged entry's, which a per-user file of the same
// id would override.
std::string entry_id(const Client& client) { return client.identifier + ".build.desktop"; }

std::string entry_text(const Client& client) {
  namespace entries = desktop_entry;
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entries::single_line(client.name) +
         "\nExec=" + entries::exec_value(client.executable, {}) + " %u\nIcon=" + client.identifier +
         "\nTerminal=false\nNoDisplay=true\nMimeType=" + content_type(client) +
         ";\nStartupWMClass=" + client.identifier + "\n";
}

std::expected<Registration, std::string> ensure_registered(const Client& client) {
  const std::string type = content_type(client);
  g_autoptr(GAppInfo) current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (current) {
    const char* id = g_app_info_get_id(current);
    const std::string handler = id ? id : "";
    // Another application's claim is reported, not replaced, and nothing is written.
    if (handler != entry_id(client)) return Registration{Outcome::Other, handler};
    if (auto written = write_entry(client); !written) return std::unexpected(written.error());
    return Registration{Outcome::Ours, handler};
  }
  // The file must exist before GIO can load it below.
  if (auto written = write_entry(client); !written) return std::unexpected(written.error());
  g_autoptr(GDesktopAppInfo) entry = g_desktop_app_info_new_from_filename(entry_file(client).c_str());
  if (!entry) return std::unexpected("the desktop does not read " + entry_file(client).string());
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(entry), type.c_str(), &error))
    return std::unexpected("cannot make " + entry_id(client) + " the handler of " + type + ": " +
                           (error ? error->message : "unknown error"));
  return Registration{Outcome::Registered, entry_id(client)};
}

}  // namespace ostrel::host::scheme_handler
