// The audio devices as the web application sees them, and the watcher that tells it
// when they change.
#pragma once

#include "command.hpp"

#include "ostrel/audio/devices.hpp"

namespace ostrel::app::audio_devices {

// Holds the one device watcher for the life of the process; releasing it stops the thread.
struct DeviceWatchState {
  audio::DeviceWatcher watcher;
};

// Starts the device watcher whose changes reach the web application as
// "audio://devices-changed", and registers it (a watcher already registered stays).
void start_device_watch(host::App& app);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::audio_devices
