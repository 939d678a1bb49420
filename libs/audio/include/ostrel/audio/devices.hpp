// The machine's audio devices as the web application sees them, whether system
// audio can be recorded, and a watcher that reports changes of the device list.
#pragma once

#include "ostrel/audio/device_layer.hpp"
#include "ostrel/audio/channel.hpp"
#include "ostrel/audio/types.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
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
  // A changed list was seen once and waits for the next observation.
  bool waiting() const { return pending_.has_value(); }

 private:
  std::optional<std::vector<DeviceInfo>> last_;
  std::optional<std::vector<DeviceInfo>> pending_;
};

// Tells watchers that the devices may have changed. The process has one, fed by the
// host behind list_devices() while that host follows the server's device events.
class DeviceEvents {
 public:
  using Listener = std::function<void()>;
  static DeviceEvents& process();

  // `listener` runs on the thread that notifies; it must not block. The id unlistens.
  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);
  void notify();
  // True while every change is notified; otherwise the devices must be looked at.
  bool followed() const { return followed_.load(std::memory_order_acquire); }
  void set_followed(bool followed);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Listener>> listeners_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> followed_{false};
};

// Watches the device list on the thread "audio-device-watch" until destroyed: a round
// every interval while a change waits for its confirmation or while `events` are not
// followed; once the list has held for two rounds, the thread sleeps until the next
// event instead.
class DeviceWatcher {
 public:
  using Lister = std::function<std::vector<DeviceInfo>()>;
  using OnChange = std::function<void(const std::vector<DeviceInfo>&)>;
  static inline constexpr std::chrono::seconds kInterval{3};

  static DeviceWatcher start_with(std::chrono::milliseconds interval, Lister lister, OnChange on_change,
                                  DeviceEvents& events = DeviceEvents::process());
  DeviceWatcher(DeviceWatcher&& other) noexcept;
  DeviceWatcher& operator=(DeviceWatcher&&) = delete;
  ~DeviceWatcher();  // closes the stop channel and joins the thread

 private:
  DeviceWatcher() = default;
  // an event's wake-up, or closed to stop
  std::shared_ptr<Channel<bool>> stop_;
  DeviceEvents* events_ = nullptr;
  std::uint64_t listening_ = 0;
  std::jthread thread_;
};

}  // namespace ostrel::audio
