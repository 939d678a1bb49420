// Whether the service answers at all: one probe loop per accepted URL sends a GET at a
// pace that backs off while requests fail, keeps the answer in NetState and emits
// "net://state" when it changes. Any HTTP answer counts as reachable.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/base/json.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::transfer {

// Wakes whoever waits at the moment of the call; a wake-up nobody waits for is lost.
class Notifier {
 public:
  void notify_all();
  // Returns when `timeout` has passed or a notify_all came after this call began.
  void wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t epoch_ = 0;
};

// How a probe loop waits between two requests; tests put their own clock here.
class ProbeClock {
 public:
  virtual ~ProbeClock() = default;
  virtual void wait(Notifier& wake, std::chrono::milliseconds delay) = 0;
};

std::shared_ptr<ProbeClock> system_probe_clock();

struct NetStatus {
  bool online = false;
  bool known = false;
  json::Value to_json() const;
  bool operator==(const NetStatus&) const = default;
};

struct NetState {
  Notifier notify;
  std::atomic<std::uint64_t> generation{0};  // accepted URL changes; a loop lives for one
  std::mutex url_mutex;
  std::optional<std::string> url;
  std::atomic<bool> online{false};
  std::atomic<bool> known{false};  // set by the first published answer, never cleared

  NetStatus status() const { return {online.load(), known.load()}; }
};

struct ProbeSettings {
  EventSink emit;
  std::string user_agent;
  std::shared_ptr<ProbeClock> clock = system_probe_clock();
  std::chrono::milliseconds request_timeout{5'000};  // connect, send and response head together
  std::filesystem::path ca_file_for_tests{};
};

// The pause after a result: 20 s while online without failures, else 3 s doubling per
// further failure up to 30 s.
std::chrono::seconds probe_delay(std::uint32_t failures, bool online);

// Starts probing `url` unless it is probed already; the answer as it stands now.
CommandResult<NetStatus> net_start(const std::shared_ptr<NetState>& state, const std::string& url,
                                   const ProbeSettings& settings);
NetStatus net_status(const NetState& state);
// Makes every waiting loop probe again at once.
void net_report_failure(NetState& state);

}  // namespace ostrel::transfer
