#include "ostrel/transfer/net.hpp"

#include "ostrel/base/http.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/base/url.hpp"

#include <algorithm>
#include <limits>
#include <thread>

namespace ostrel::transfer {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::net";

class SystemProbeClock final : public ProbeClock {
 public:
  void wait(Notifier& wake, std::chrono::milliseconds delay) override { wake.wait_for(delay); }
};

// Any response head means an HTTP server answered; its body is not awaited, so a
// server that is slow to send one (or never does) is reachable all the same.
bool answered(const http::Client& client, const std::string& url) {
  http::Control at_the_head{.on_head = [](const http::Response&) { return false; }};
  auto r = client.fetch(http::Request{.url = url}, at_the_head, 0);
  return r || r.error().response;
}

void run_loop(std::shared_ptr<NetState> state, std::string url, std::uint64_t generation, ProbeSettings settings) {
  http::Client client({.user_agent = settings.user_agent,
                       .connect_timeout = settings.request_timeout,
                       .idle_timeout = settings.request_timeout,
                       .total_timeout = settings.request_timeout,
                       .ca_file_for_tests = settings.ca_file_for_tests});
  std::uint32_t failures = 0;
  std::optional<bool> last_online;
  while (state->generation.load() == generation) {
    bool online = true;
    if (answered(client, url)) {
      failures = 0;
    } else {
      if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
      online = failures < 2 && last_online == true;
    }
    last_online = online;
    // A loop whose URL was replaced while it waited for an answer speaks for nobody.
    if (state->generation.load() != generation) return;
    const bool was_known = state->known.exchange(true);
    const bool previous = state->online.exchange(online);
    if (!was_known || previous != online) {
      log::debug(kTarget, "service reachable: {}", online);
      if (settings.emit) settings.emit("net://state", NetStatus{online, true}.to_json());
    }
    settings.clock->wait(state->notify, probe_delay(failures, online));
  }
}

}  // namespace

void Notifier::notify_all() {
  std::lock_guard lock(mutex_);
  ++epoch_;
  cv_.notify_all();
}

void Notifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto began = epoch_;
  cv_.wait_for(lock, timeout, [&] { return epoch_ != began; });
}

std::shared_ptr<ProbeClock> system_probe_clock() { return std::make_shared<SystemProbeClock>(); }

json::Value NetStatus::to_json() const {
  json::Value v = json::Value::object();
  v["online"] = online;
  v["known"] = known;
  return v;
}

std::chrono::seconds probe_delay(std::uint32_t failures, bool online) {
  if (online && failures == 0) return std::chrono::seconds(20);
  const std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 4);
  return std::chrono::seconds(std::min<std::int64_t>(3LL << doublings, 30));
}

CommandResult<NetStatus> net_start(const std::shared_ptr<NetState>& state, const std::string& url,
                                   const ProbeSettings& settings) {
  if ((!url.starts_with("http://") && !url.starts_with("https://")) || url::has_control(url))
    return std::unexpected(CommandError{"net.bad_url", "探活地址必须是 http(s) 地址"});
  {
    std::lock_guard lock(state->url_mutex);
    if (state->url == url) return state->status();
    state->url = url;
  }
  const std::uint64_t generation = state->generation.fetch_add(1) + 1;
  state->notify.notify_all();
  // The answer as the call found it: the new loop may publish before this returns.
  const NetStatus current = state->status();
  log::info(kTarget, "probing {}", url::redacted(url));
  // A loop lives as long as its URL is the probed one and mostly waits: it gets a thread
  // of its own rather than one of the workers that serve commands.
  std::thread([state, url, generation, settings] {
    thread::set_current_name("net-probe");
    run_loop(state, url, generation, settings);
  }).detach();
  return current;
}

NetStatus net_status(const NetState& state) { return state.status(); }

void net_report_failure(NetState& state) { state.notify.notify_all(); }

}  // namespace ostrel::transfer
