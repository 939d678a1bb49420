#include "ostrel/base/http_multi.hpp"

#include "http_job.hpp"
#include "ostrel/base/thread.hpp"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel::http {
namespace {

// While transfers run, the loop wakes at least this often to check their idle limits.
constexpr int kCheckEveryMs = 100;
// With nothing running, only a new transfer or the end wakes the loop.
constexpr int kIdleWaitMs = 60'000;

struct Entry {
  std::unique_ptr<detail::Job> job;
  TransferLoop::Done done;
  std::string host;
  std::optional<std::stop_callback<std::function<void()>>> wake_on_stop{};
};

std::string host_of(const url::Url& url) {
  return fmt::format("{}://{}:{}", url.scheme(), url.host().value_or(""),
                     url.port() ? std::to_string(*url.port()) : std::string());
}

void answer(Entry& entry, Result<Response> result) { entry.done(std::move(result)); }

void answer_cancelled(Entry& entry) { answer(entry, std::unexpected(Error{ErrorKind::Cancelled, "cancelled"})); }

}  // namespace

struct TransferLoop::State {
  std::string name;
  std::size_t per_host;
  const OstrelCurlFunctions* curl = nullptr;
  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex mutex;
  std::vector<std::unique_ptr<Entry>> incoming;
  bool stopping = false;

  // Reached from the loop's thread only.
  std::map<std::string, std::deque<std::unique_ptr<Entry>>> waiting;
  std::map<CURL*, std::unique_ptr<Entry>> running;
  std::map<std::string, std::size_t> per_host_running;

  void submit(std::unique_ptr<Entry> entry) {
    std::unique_lock lock(mutex);
    if (!thread.joinable()) {
      curl = *detail::curl_functions();  // opened before any entry is submitted
      if (!multi) multi = curl->multi_init();
      if (!multi) {
        lock.unlock();
        return answer(*entry, std::unexpected(Error{ErrorKind::Network, "cannot create an HTTP transfer"}));
      }
      thread = std::thread([this] { run(); });
    }
    auto* m = multi;
    auto* functions = curl;
    entry->wake_on_stop.emplace(entry->job->stop(), [functions, m] { functions->multi_wakeup(m); });
    incoming.push_back(std::move(entry));
    curl->multi_wakeup(multi);
  }

  void run() {
    thread::set_current_name(name);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        for (auto& entry : incoming) waiting[entry->host].push_back(std::move(entry));
        incoming.clear();
        if (stopping) break;
      }
      drop_cancelled_waiting();
      start_what_fits();
      int still_running = 0;
      curl->multi_perform(multi, &still_running);
      conclude_finished();
      end_overdue();
      start_what_fits();  // into the places the ended ones left
      curl->multi_poll(multi, nullptr, 0, running.empty() ? kIdleWaitMs : kCheckEveryMs, nullptr);
    }
    cancel_everything();
  }

  void drop_cancelled_waiting() {
    for (auto& [host, queue] : waiting) {
      for (auto it = queue.begin(); it != queue.end();) {
        if (!(*it)->job->stop().stop_requested()) {
          ++it;
          continue;
        }
        auto entry = std::move(*it);
        it = queue.erase(it);
        answer_cancelled(*entry);
      }
    }
  }

  void start_what_fits() {
    for (auto& [host, queue] : waiting) {
      auto& count = per_host_running[host];
      while (!queue.empty() && count < per_host) {
        auto entry = std::move(queue.front());
        queue.pop_front();
        if (entry->job->stop().stop_requested()) {
          answer_cancelled(*entry);
          continue;
        }
        auto easy = entry->job->start();
        if (!easy) {
          answer(*entry, std::unexpected(easy.error()));
          continue;
        }
        curl->multi_add_handle(multi, *easy);
        running.emplace(*easy, std::move(entry));
        ++count;
      }
    }
    std::erase_if(waiting, [](const auto& item) { return item.second.empty(); });
  }

  // Out of the multi handle and its host's count, for its answer.
  std::unique_ptr<Entry> detach(CURL* easy) {
    auto it = running.find(easy);
    auto entry = std::move(it->second);
    running.erase(it);
    curl->multi_remove_handle(multi, easy);
    if (--per_host_running[entry->host] == 0) per_host_running.erase(entry->host);
    return entry;
  }

  void conclude_finished() {
    int left = 0;
    std::vector<std::pair<CURL*, CURLcode>> finished;
    while (CURLMsg* msg = curl->multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
    for (auto [easy, code] : finished) {
      auto entry = detach(easy);
      answer(*entry, entry->job->conclude(code));
    }
  }

  void end_overdue() {
    std::vector<std::pair<CURL*, Error>> late;
    for (auto& [easy, entry] : running)
      if (auto why = entry->job->overdue()) late.emplace_back(easy, std::move(*why));
    for (auto& [easy, why] : late) {
      auto entry = detach(easy);
      answer(*entry, std::unexpected(std::move(why)));
    }
  }

  void cancel_everything() {
    while (!running.empty()) answer_cancelled(*detach(running.begin()->first));
    for (auto& [host, queue] : waiting)
      for (auto& entry : queue) answer_cancelled(*entry);
    waiting.clear();
  }
};

TransferLoop::TransferLoop(std::string thread_name, std::size_t per_host)
    : state_(std::make_unique<State>()) {
  state_->name = std::move(thread_name);
  state_->per_host = per_host;
}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->thread.joinable()) return;
    state_->stopping = true;
    state_->curl->multi_wakeup(state_->multi);
  }
  state_->thread.join();
  state_->curl->multi_cleanup(state_->multi);
}

void TransferLoop::fetch(const Client& client, Request request, Control control, Done done, std::size_t max_body) {
  stream_or_fetch(client, std::move(request), nullptr, std::move(control), std::move(done), max_body);
}

void TransferLoop::stream(const Client& client, Request request, BodySink sink, Control control, Done done,
                          std::size_t max_error_body) {
  stream_or_fetch(client, std::move(request), std::move(sink), std::move(control), std::move(done), max_error_body);
}

void TransferLoop::stream_or_fetch(const Client& client, Request request, BodySink sink, Control control, Done done,
                                   std::size_t cap) {
  if (auto loaded = detail::curl_functions(); !loaded) return done(std::unexpected(loaded.error()));
  // The URL is read here once to find its host; the transfer checks the rest.
  auto url = detail::checked_url(request.url);
  if (!url) return done(std::unexpected(url.error()));
  auto entry = std::make_unique<Entry>();
  entry->host = host_of(*url);
  entry->done = std::move(done);
  entry->job = detail::make_job(client.options(), std::move(request), std::move(control), std::move(sink), cap);
  state_->submit(std::move(entry));
}

}  // namespace ostrel::http
