// The machine's audio devices as the web application sees them, whether system
// audio can be recorded, and a watcher that reports changes of the device list.
#pragma once

#include "ostrel/audio/device_layer.hpp"
#include "ostrel/audio/channel.hpp"
#include "ostrel/audio/types.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::audio {

enum class DeviceKind { Input, Output };

struct DeviceInfo {
  std::string id;
  std::string name;
  DeviceKind kind = DeviceKind::Input;
  bool is_default = false;
  bool operator==(const DeviceInfo&) const = default;
  json::Value to_json() const;  // {"id","name","kind","isDefault"}
};

struct SystemAudioSupport {
  bool available = false;
  std::optional<UnsupportedReason> reason;
  json::Value to_json() const;  // {"available","reason"}
};

// Inputs first (monitors only when one is the default input), then outputs.
// Both answers come from one listing of the device layer. They never wait for the
// server longer than a few milliseconds: when no fresh listing is ready by then,
// the last one answers, while the next is made in the background.
std::vector<DeviceInfo> list_devices();
std::vector<DeviceInfo> list_devices_from(const device::DeviceList& list);
json::Value to_json(const std::vector<DeviceInfo>& devices);
SystemAudioSupport system_audio_support();

// Reports a new list only once two consecutive observations agree on it.
class DeviceTracker {
 public:
  std::optional<std::vector<DeviceInfo>> observe(const std::vector<DeviceInfo>& list);

 private:
  std::optional<std::vector<DeviceInfo>> last_;
  std::optional<std::vector<DeviceInfo>> pending_;
};

// Polls the device list on the thread "audio-device-watch" until destroyed.
class DeviceWatcher {
 public:
  using Lister = std::function<std::vector<DeviceInfo>()>;
  using OnChange = std::function<void(const std::vector<DeviceInfo>&)>;
  static inline constexpr std::chrono::seconds kInterval{3};

  static DeviceWatcher start_with(std::chrono::milliseconds interval, Lister lister, OnChange on_change);
  DeviceWatcher(DeviceWatcher&&) noexcept = default;
  DeviceWatcher& operator=(DeviceWatcher&&) = delete;
  ~DeviceWatcher();  // closes the stop channel and joins the thread

 private:
  DeviceWatcher() = default;
  std::shared_ptr<Channel<bool>> stop_;
  std::jthread thread_;
};

}  // namespace ostrel::audio
