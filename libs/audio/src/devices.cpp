#include "ostrel/audio/devices.hpp"

#include "ostrel/audio/source.hpp"
#include "ostrel/base/thread.hpp"

#include <condition_variable>
#include <mutex>

namespace ostrel::audio {
namespace {

// Until a server has answered, system audio cannot be had: no answer in time is the
// server's fault, not the want of a monitor.
struct Answer {
  std::vector<DeviceInfo> devices;
  SystemAudioSupport support{false, UnsupportedReason::ServerUnavailable};
};

// System audio is what the server plays: a host that is not the server's client (the
// server is silent, or none runs) has no monitor, because it has no server.
Answer answer_from(const std::expected<device::DeviceList, std::string>& list, bool server_answers) {
  Answer a;
  if (!list) return a;  // a host that cannot list contributes nothing
  a.devices = list_devices_from(*list);
  if (server_answers) a.support.reason = UnsupportedReason::NoLoopbackSource;
  for (const auto& d : list->devices)
    if (d.input && is_monitor(d)) a.support = {true, std::nullopt};
  return a;
}

// The host that answers for the device list: the server's client following its
// device events, else what default_host() would give.
std::shared_ptr<device::Host> listing_host() {
  return device::choose_host([] { DeviceEvents::process().notify(); }).host;
}

// The last device answer, and the one thread that asks the device layer for the next.
// Callers wait for a fresh answer only briefly and otherwise get the last one, so a
// slow or hung server never holds them (the commands run on the UI thread); while
// the server's client reports no device event, the last answer is fresh as it is.
// A listing that fails keeps the last answer; with none yet, the answer is empty.
class DeviceDirectory {
 public:
  static DeviceDirectory& instance() {
    static DeviceDirectory directory;
    return directory;
  }

  Answer answer() {
    std::unique_lock lock(mutex_);
    if (last_ && host_ && !host_->may_have_changed()) return *last_;
    const auto wanted = ++requested_;
    wanted_.notify_one();
    done_.wait_for(lock, last_ ? kQuickAnswer : kFirstAnswer, [&] { return finished_ >= wanted; });
    return last_.value_or(Answer{});
  }

 private:
  // Within a fraction of a frame; the first answer of the process waits a little
  // longer, since it has nothing to fall back on.
  static constexpr std::chrono::milliseconds kQuickAnswer{5};
  static constexpr std::chrono::milliseconds kFirstAnswer{80};

  DeviceDirectory() {
    thread_ = thread::spawn("audio-device-list", [this](std::stop_token stop) { refresh_until(stop); });
  }

  void refresh_until(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (wanted_.wait(lock, stop, [&] { return requested_ > finished_; })) {
      const auto target = requested_;
      auto host = host_;
      lock.unlock();
      if (!host || !host->usable() || host->kind() != device::HostKind::Pulse) host = listing_host();
      auto listed = host->list();
      DeviceEvents::process().set_followed(host->follows_changes());
      lock.lock();
      host_ = std::move(host);
      // A listing that fails (a silent server) leaves the last answer standing. So does
      // what another host offers once the server has answered: while the server is away
      // (restarting, as a desktop's session manager does), ALSA's stand-ins are not this
      // computer's devices.
      const bool from_server = host_->kind() == device::HostKind::Pulse && host_->usable();
      server_answered_ = server_answered_ || (listed && from_server);
      if ((listed && (from_server || !server_answered_)) || !last_) last_ = answer_from(listed, from_server);
      finished_ = target;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wanted_;
  std::condition_variable done_;
  std::optional<Answer> last_;
  std::shared_ptr<device::Host> host_;
  bool server_answered_ = false;
  std::uint64_t requested_ = 0;
  std::uint64_t finished_ = 0;
  std::jthread thread_;  // last: it stops and joins before the rest goes
};

}  // namespace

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

std::vector<DeviceInfo> list_devices() { return DeviceDirectory::instance().answer().devices; }

SystemAudioSupport system_audio_support() { return DeviceDirectory::instance().answer().support; }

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

DeviceEvents& DeviceEvents::process() {
  // never destroyed: the device answers' host may still notify while the process ends
  static auto* events = new DeviceEvents();
  return *events;
}

std::uint64_t DeviceEvents::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(++next_id_, std::move(listener));
  return next_id_;
}

void DeviceEvents::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& l) { return l.first == id; });
}

void DeviceEvents::notify() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, listener] : listeners_) listener();
}

void DeviceEvents::set_followed(bool followed) {
  if (followed_.exchange(followed, std::memory_order_acq_rel) != followed) notify();
}

DeviceWatcher DeviceWatcher::start_with(std::chrono::milliseconds interval, Lister lister, OnChange on_change,
                                        DeviceEvents& events) {
  DeviceWatcher watcher;
  // one wake-up waiting is enough: the round after it sees every change before it
  watcher.stop_ = std::make_shared<Channel<bool>>(1);
  watcher.events_ = &events;
  watcher.listening_ = events.listen([wake = watcher.stop_] { wake->try_send(true); });
  try {
    watcher.thread_ = thread::spawn("audio-device-watch", [wake = watcher.stop_, interval, lister = std::move(lister),
                                                           on_change = std::move(on_change), &events](std::stop_token) {
      DeviceTracker tracker;
      // Rounds since the last event that saw the known list: the first may still have
      // been answered from before the event, the second was not.
      int steady_rounds = 0;
      for (;;) {
        if (auto changed = tracker.observe(lister())) on_change(*changed);
        steady_rounds = tracker.waiting() ? 0 : steady_rounds + 1;
        bool ignored = false;
        const bool sleep = events.followed() && steady_rounds >= 2;
        const auto woke =
            sleep ? (wake->recv() ? RecvStatus::Item : RecvStatus::Closed) : wake->recv_for(interval, ignored);
        if (woke == RecvStatus::Closed) return;
        // an event ends the sleep; while a change waits, its confirmation stays an
        // interval away, so a burst of events counts as one change
        if (woke == RecvStatus::Item) {
          steady_rounds = 0;
          if (tracker.waiting() && wake->recv_for(interval, ignored) == RecvStatus::Closed) return;
        }
      }
    });
  } catch (const std::system_error&) {
    // without a thread the watcher simply never reports
  }
  return watcher;
}

DeviceWatcher::DeviceWatcher(DeviceWatcher&& other) noexcept
    : stop_(std::move(other.stop_)),
      events_(std::exchange(other.events_, nullptr)),
      listening_(other.listening_),
      thread_(std::move(other.thread_)) {}

DeviceWatcher::~DeviceWatcher() {
  if (events_) events_->unlisten(listening_);
  if (stop_) stop_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace ostrel::audio
