/*
 * Watches the audio device list for changes, sends each reported list to the web application as
 * JSON, and answers two synchronous device queries.
 */
#include "audio_devices.hpp"

namespace ostrel::app::audio_devices {

void start_device_watch(host::App& app) {
  // Captured by value below, so the callback keeps no reference to app.
  auto sink = app.event_sink();
  auto watcher = audio::DeviceWatcher::start_with(
      audio::DeviceWatcher::kInterval, [] { return audio::list_devices(); },
      [sink](const std::vector<audio::DeviceInfo>& devices) {
        sink("audio://devices-changed", audio::to_json(devices));
      });
  app.states().manage(std::make_shared<DeviceWatchState>(DeviceWatchState{std::move(watcher)}));
}

void register_commands(CommandTable& table) {
  table.sync("audio_list_devices", bind(audio::list_devices));
  table.sync("audio_system_support", bind(audio::system_audio_support));
}

}  // namespace ostrel::app::audio_devices
