/*
 * Assembles the updater's configuration and registers its commands. build_config takes the
 * endpoints and the key from the "updater" plugin entry and the rest from the version, the build
 * and the environment. The commands work on the shared UpdaterState, and an install also consults
 * the recording state; register_commands ends by letting restart add its own.
 */
#include "shell/updater.hpp"

#include "shell/restart.hpp"
#include "user_agent.hpp"

#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/updater/built_in.hpp"

#include <glib.h>

#include <cstdlib>

namespace ostrel::app::shell::updater {
namespace {

using ostrel::updater::Updater;

// The configuration keeps the endpoints as a list; the updater reads them as one text.
std::string endpoints_text(const json::Value& entry) {
  // Malformed parts are skipped without an error: ["a", 5, "b"] becomes "a,b", and an entry
  // without an endpoints array gives an empty text.
  std::string text;
  if (!entry.is_object() || !entry.contains("endpoints") || !entry["endpoints"].is_array()) return text;
  for (const auto& url : entry["endpoints"]) {
    if (!url.is_string()) continue;
    if (!text.empty()) text += ',';
    text += url.get<std::string>();
  }
  return text;
}

std::string pubkey_text(const json::Value& entry) {
  if (!entry.is_object() || !entry.contains("pubkey") || !entry["pubkey"].is_string()) return {};
  return entry["pubkey"].get<std::string>();
}

CommandResult<std::optional<ostrel::updater::UpdateInfo>> updater_check(Updater& updater) { return updater.check(); }

CommandResult<void> updater_install(Updater& updater, const recorder::RecordingState& recording, host::App& app) {
  // Whether a recording is active is read at the moment of the call and handed to install together
  // with the sink for its events.
  return updater.install(recording.has_active(), app.event_sink());
}

}  // namespace

ostrel::updater::Config build_config(const host::PluginSettings& plugins, const std::string& version) {
  ostrel::updater::Config config;
  // Without the entry, endpoints and key keep the defaults of Config.
  if (auto entry = plugins.find("updater"); entry != plugins.end()) {
    config.endpoints = endpoints_text(entry->second);
    config.pubkey = pubkey_text(entry->second);
  }
  config.current_version = version;
  config.user_agent = user_agent::append("ostrel-updater");
  config.kind = ostrel::updater::built_in_package_kind();
  config.cache_dir = g_get_user_cache_dir();
  // An APPIMAGE that is set but empty counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) config.appimage = appimage;
  return config;
}

void register_commands(CommandTable& table) {
  constexpr auto updater = state<UpdaterState>;
  table.sync("updater_status", bind(&Updater::status, updater));
  table.async("updater_check", bind(updater_check, updater));
  table.async("updater_install", bind(updater_install, updater, state<recorder::RecordingState>, app_handle));
  restart::register_commands(table);
}

}  // namespace ostrel::app::shell::updater
