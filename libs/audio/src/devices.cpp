#include "ostrel/audio/devices.hpp"

#include "ostrel/audio/source.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::audio {

json::Value DeviceInfo::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  v["kind"] = kind == DeviceKind::Input ? "input" : "output";
  v["isDefault"] = is_default;
  return v;
}

json::Value SystemAudioSupport::to_json() const {
  json::Value v = json::Value::object();
  v["available"] = available;
  v["reason"] = audio::to_json(reason);
  return v;
}

json::Value to_json(const std::vector<DeviceInfo>& devices) {
  json::Value out = json::Value::array();
  for (const auto& d : devices) out.push_back(d.to_json());
  return out;
}

std::vector<DeviceInfo> list_devices_from(const device::DeviceList& list) {
  std::vector<DeviceInfo> out;
  for (const auto& d : list.devices) {
    if (!d.input || d.id.empty() || !d.name) continue;
    bool is_default = list.default_input == d.id;
    if (!is_default && is_monitor(d)) continue;
    out.push_back({d.id, *d.name, DeviceKind::Input, is_default});
  }
  for (const auto& d : list.devices) {
    if (!d.output || d.id.empty() || !d.name) continue;
    out.push_back({d.id, *d.name, DeviceKind::Output, list.default_output == d.id});
  }
  return out;
}

std::vector<DeviceInfo> list_devices() {
  auto list = device::default_host()->list();
  return list ? list_devices_from(*list) : std::vector<DeviceInfo>{};
}

SystemAudioSupport system_audio_support() {
  auto selector = system_selector(std::nullopt);
  if (selector) return {true, std::nullopt};
  return {false, selector.error().reason};
}

std::optional<std::vector<DeviceInfo>> DeviceTracker::observe(const std::vector<DeviceInfo>& list) {
  if (!last_) {
    last_ = list;
    return std::nullopt;
  }
  if (list == *last_) {
    pending_.reset();
    return std::nullopt;
  }
  if (pending_ && list == *pending_) {
    last_ = list;
    pending_.reset();
    return list;
  }
  pending_ = list;
  return std::nullopt;
}

DeviceWatcher DeviceWatcher::start_with(std::chrono::milliseconds interval, Lister lister, OnChange on_change) {
  DeviceWatcher watcher;
  watcher.stop_ = std::make_shared<Channel<bool>>();
  try {
    watcher.thread_ = thread::spawn(
        "audio-device-watch",
        [stop = watcher.stop_, interval, lister = std::move(lister), on_change = std::move(on_change)](std::stop_token) {
          DeviceTracker tracker;
          for (;;) {
            if (auto changed = tracker.observe(lister())) on_change(*changed);
            bool ignored = false;
            if (stop->recv_for(interval, ignored) != RecvStatus::Timeout) return;
          }
        });
  } catch (const std::system_error&) {
    // without a thread the watcher simply never reports
  }
  return watcher;
}

DeviceWatcher::~DeviceWatcher() {
  if (stop_) stop_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace ostrel::audio
