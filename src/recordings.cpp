#include "recordings.hpp"

#include "audio_commands.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/library.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace ostrel::app::recordings {
namespace {

using audio_commands::answer;

// Bounds the wait for the file manager.
constexpr int kRevealTimeoutMs = 5'000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string uri_of(const std::string& path) {
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  return uri ? uri.get() : "file://" + path;
}

std::expected<void, std::string> show_items(const std::string& path) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      reinterpret_cast<GDBusConnection*>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)),
      reinterpret_cast<void (*)(gpointer)>(g_object_unref));
  ErrorPtr error(raw);
  if (!bus) return std::unexpected(std::string(error->message));
  const gchar* uris[] = {nullptr, nullptr};
  auto uri = uri_of(path);
  uris[0] = uri.c_str();
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kRevealTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (!reply) return std::unexpected(std::string(error->message));
  g_variant_unref(reply);
  return {};
}

std::expected<void, std::string> open_folder_of(const std::string& path) {
  GError* raw = nullptr;
  auto folder = std::filesystem::path(path).parent_path().string();
  if (!g_app_info_launch_default_for_uri(uri_of(folder).c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(std::string(error->message));
  }
  return {};
}

// Reads the call's inputs, then runs the library operation with them.
template <class F>
Outcome with_context(const CommandContext& call, F&& body) {
  auto ctx = audio_commands::recorder_context(call.app, call.command);
  if (!ctx) return std::unexpected(ctx.error());
  return body(*ctx);
}

Outcome recordings_list(const Args&, const CommandContext& call) {
  return with_context(call, [](const auto& ctx) { return answer(recorder::recordings_list(ctx)); });
}

Outcome recordings_get(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return with_context(call, [&](const auto& ctx) { return answer(recorder::recordings_get(ctx, *id)); });
}

Outcome recordings_rename(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto title = args.req<std::string>("title");
  if (!title) return std::unexpected(title.error());
  return with_context(call, [&](const auto& ctx) { return answer(recorder::recordings_rename(ctx, *id, *title)); });
}

Outcome recordings_set_folder(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto folder = args.opt<std::string>("folderId");
  if (!folder) return std::unexpected(folder.error());
  return with_context(call,
                      [&](const auto& ctx) { return answer(recorder::recordings_set_folder(ctx, *id, *folder)); });
}

Outcome recordings_reveal(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return with_context(call, [&](const auto& ctx) -> Outcome {
    auto target = recorder::recordings_reveal_target(ctx, *id);
    if (!target) return std::unexpected(target.error());
    if (auto shown = reveal(*target); !shown) return std::unexpected(CommandError{"shell.reveal_failed", shown.error()});
    return json::Value();
  });
}

Outcome recordings_delete(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return with_context(call, [&](const auto& ctx) { return answer(recorder::recordings_delete(ctx, *id)); });
}

Outcome recordings_clear_tracks(const Args&, const CommandContext& call) {
  return with_context(call, [](const auto& ctx) { return answer(recorder::recordings_clear_tracks(ctx)); });
}

Outcome recordings_list_recovering(const Args&, const CommandContext& call) {
  return with_context(call, [](const auto& ctx) { return answer(recorder::recordings_list_recovering(ctx)); });
}

Outcome recordings_recover(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto save = args.req<bool>("save");
  if (!save) return std::unexpected(save.error());
  return with_context(call, [&](const auto& ctx) { return answer(recorder::recordings_recover(ctx, *id, *save)); });
}

}  // namespace

std::expected<void, std::string> reveal(const std::string& path) {
  auto shown = show_items(path);
  if (shown) return shown;
  return open_folder_of(path);
}

void register_commands(CommandTable& table) {
  table.pool("recordings_list", recordings_list);
  table.pool("recordings_get", recordings_get);
  table.pool("recordings_rename", recordings_rename);
  table.pool("recordings_set_folder", recordings_set_folder);
  table.pool("recordings_reveal", recordings_reveal);
  table.pool("recordings_delete", recordings_delete);
  table.pool("recordings_clear_tracks", recordings_clear_tracks);
  table.pool("recordings_list_recovering", recordings_list_recovering);
  table.pool("recordings_recover", recordings_recover);
}

}  // namespace ostrel::app::recordings
