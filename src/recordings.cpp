/*
 * Shows a recording in the desktop's file manager and binds the recordings commands to the
 * recorder library. The reveal command has the library turn the id into a path, asks the file
 * manager over the session bus, and falls back to opening the parent folder. Of those two attempts
 * only the second one's error is reported. The bus call blocks, so the command is registered on
 * the pool.
 */
#include "recordings.hpp"

#include "app_services.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/library.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace ostrel::app::recordings {
namespace {

// Bounds the wait for the file manager.
constexpr int kRevealTimeoutMs = 5'000;

std::string uri_of(const std::string& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "file://" + path;
}

std::expected<void, std::string> show_items(const std::string& path) {
  // The bus call comes only after the bus was found, so the error is still empty there.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(std::string(error->message));
  // The second slot stays null, because the array is passed without a length and ends at the first
  // null.
  const gchar* uris[] = {nullptr, nullptr};
  // Held in a named variable so that the pointer stored in uris stays valid until the call has
  // returned.
  auto uri = uri_of(path);
  uris[0] = uri.c_str();
  // In the format, ^as builds the array from the C strings and the last s is the startup id. The
  // call takes over the floating parameters, and a null reply means that error is set.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(std::string(error->message));
  return {};
}

std::expected<void, std::string> open_folder_of(const std::string& path) {
  g_autoptr(GError) error = nullptr;
  // For /r/a.ogg this opens /r, with nothing selected in it.
  auto folder = std::filesystem::path(path).parent_path().string();
  if (!g_app_info_launch_default_for_uri(uri_of(folder).c_str(), nullptr, &error))
    return std::unexpected(std::string(error->message));
  return {};
}

CommandResult<void> recordings_reveal(const recorder::Context& ctx, const std::string& id) {
  auto target = recorder::recordings_reveal_target(ctx, id);
  if (!target) return std::unexpected(target.error());
  // A failed lookup keeps the library's own error code; only a failed reveal gets this one.
  if (auto shown = reveal(*target); !shown) return std::unexpected(CommandError{"shell.reveal_failed", shown.error()});
  return {};
}

}  // namespace

std::expected<void, std::string> reveal(const std::string& path) {
  auto shown = show_items(path);
  if (shown) return shown;
  return open_folder_of(path);
}

void register_commands(CommandTable& table) {
  using services::recorder_context;
  const auto id = req<std::string>("id");
  table.pool("recordings_list", bind(recorder::recordings_list, recorder_context));
  table.pool("recordings_get", bind(recorder::recordings_get, recorder_context, id));
  table.pool("recordings_rename", bind(recorder::recordings_rename, recorder_context, id, req<std::string>("title")));
  table.pool("recordings_set_folder",
             bind(recorder::recordings_set_folder, recorder_context, id, opt<std::string>("folderId")));
  table.pool("recordings_reveal", bind(recordings_reveal, recorder_context, id));
  table.pool("recordings_delete", bind(recorder::recordings_delete, recorder_context, id));
  table.pool("recordings_clear_tracks", bind(recorder::recordings_clear_tracks, recorder_context));
  table.pool("recordings_list_recovering", bind(recorder::recordings_list_recovering, recorder_context));
  table.pool("recordings_recover", bind(recorder::recordings_recover, recorder_context, id, req<bool>("save")));
}

}  // namespace ostrel::app::recordings
