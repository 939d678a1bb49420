#include "ostrel/base/http_multi.hpp"

#include "http_job.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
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
constexpr std::string_view kLogTarget = "ostrel_http";

using Clock = std::chrono::steady_clock;

// One transfer with what it takes to start it again after it gave its place up. Its
// job's callbacks, and so every field, are reached from the loop's thread only.
struct Entry {
  std::unique_ptr<detail::Job> job;
  TransferLoop::Done done;
  std::string host;
  Priority priority = Priority::Queued;
  Options options;
  Request request;
  Control control;
  BodySink sink;  // none: the body is collected
  std::size_t cap = 0;
  std::uint64_t delivered = 0;        // body bytes the caller's sink has
  std::uint64_t resume_from = 0;      // of the current attempt
  std::optional<std::uint64_t> skip;  // of a resumed answer: known once its head is in
  std::uint64_t moved = 0;            // bytes sent and received by the current attempt
  Clock::time_point last_moved{};
  std::optional<std::stop_callback<std::function<void()>>> wake_on_stop{};
};

bool resumable(const Entry& e) {
  if (!e.sink || e.request.method != "GET") return false;
  return std::ranges::none_of(e.request.headers, [](const Header& h) { return ascii::iequals(h.name, "Range"); });
}

// How much of a resumed answer the caller already has: none when the host sends the
// range asked for, what it had when the host sends the body from its start.
std::uint64_t already_had(const Response& head, std::uint64_t resume_from) {
  if (head.status != 206) return resume_from;
  const auto range = head.header("Content-Range");
  std::uint64_t start = 0;
  if (!range || !range->starts_with("bytes ")) return resume_from;
  const char* first = range->data() + 6;
  const char* end = range->data() + range->size();
  if (auto [stop, ec] = std::from_chars(first, end, start); ec != std::errc{} || stop == end || *stop != '-')
    return resume_from;
  return start <= resume_from ? resume_from - start : resume_from;
}

// The caller's sink behind one that counts what it has, and that drops the bytes it
// already had when the host answers a resumed download from further back.
BodySink counted_sink(Entry* e) {
  return [e](const Head& head, std::string_view piece) {
    e->last_moved = Clock::now();
    if (!e->skip) e->skip = head.status == 206 ? 0 : e->resume_from;
    const auto dropped = std::min<std::uint64_t>(*e->skip, piece.size());
    piece.remove_prefix(dropped);
    *e->skip -= dropped;
    if (piece.empty()) return true;
    e->delivered += piece.size();
    return e->sink(head, piece);
  };
}

// A new job for the entry's next attempt.
void make_attempt(Entry& e) {
  Request request = e.request;
  e.resume_from = resumable(e) ? e.delivered : 0;
  e.skip.reset();
  if (e.resume_from > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", e.resume_from)});
  if (!resumable(e)) e.delivered = 0;
  Control control = e.control;
  control.on_progress = [e = &e, caller = e.control.on_progress](const Progress& p) {
    if (const auto now = p.sent + p.received; now != e->moved) {
      e->moved = now;
      e->last_moved = Clock::now();
    }
    if (caller) caller(p);
  };
  if (e.resume_from > 0)
    control.on_head = [e = &e, caller = e.control.on_head](const Response& head) {
      e->skip = already_had(head, e->resume_from);
      return caller ? caller(head) : true;
    };
  e.moved = 0;
  e.job =
      detail::make_job(e.options, std::move(request), std::move(control), e.sink ? counted_sink(&e) : nullptr, e.cap);
}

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
  std::chrono::milliseconds yield_after;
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
        for (auto& entry : incoming) {
          if (entry->priority == Priority::Waited) begin(std::move(entry));
          else waiting[entry->host].push_back(std::move(entry));
        }
        incoming.clear();
        if (stopping) break;
      }
      drop_cancelled_waiting();
      start_what_fits();
      int still_running = 0;
      curl->multi_perform(multi, &still_running);
      conclude_finished();
      end_overdue();
      yield_stalled();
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
        begin(std::move(entry));
      }
    }
    std::erase_if(waiting, [](const auto& item) { return item.second.empty(); });
  }

  void begin(std::unique_ptr<Entry> entry) {
    if (entry->job->stop().stop_requested()) return answer_cancelled(*entry);
    auto easy = entry->job->start();
    if (!easy) return answer(*entry, std::unexpected(easy.error()));
    entry->last_moved = Clock::now();
    curl->multi_add_handle(multi, *easy);
    ++per_host_running[entry->host];
    running.emplace(*easy, std::move(entry));
  }

  // A stalled transfer makes room for those waiting on its host, and waits behind them.
  void yield_stalled() {
    const auto now = Clock::now();
    std::vector<CURL*> stalled;
    for (auto& [easy, entry] : running) {
      if (now - entry->last_moved < yield_after) continue;
      if (auto it = waiting.find(entry->host); it != waiting.end() && !it->second.empty()) stalled.push_back(easy);
    }
    for (CURL* easy : stalled) {
      auto entry = detach(easy);
      log::info(kLogTarget, "{} 的一个传输 {} ms 没有进展,让出位置给等待的传输", entry->host, yield_after.count());
      make_attempt(*entry);
      entry->priority = Priority::Queued;  // the wait it started for is over
      waiting[entry->host].push_back(std::move(entry));
    }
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

TransferLoop::TransferLoop(std::string thread_name, std::size_t per_host, std::chrono::milliseconds yield_after)
    : state_(std::make_unique<State>()) {
  state_->name = std::move(thread_name);
  state_->per_host = per_host;
  state_->yield_after = yield_after;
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

void TransferLoop::fetch(const Client& client, Request request, Control control, Done done, std::size_t max_body,
                         Priority priority) {
  stream_or_fetch(client, std::move(request), nullptr, std::move(control), std::move(done), max_body, priority);
}

void TransferLoop::stream(const Client& client, Request request, BodySink sink, Control control, Done done,
                          std::size_t max_error_body, Priority priority) {
  stream_or_fetch(client, std::move(request), std::move(sink), std::move(control), std::move(done), max_error_body,
                  priority);
}

void TransferLoop::stream_or_fetch(const Client& client, Request request, BodySink sink, Control control, Done done,
                                   std::size_t cap, Priority priority) {
  if (auto loaded = detail::curl_functions(); !loaded) return done(std::unexpected(loaded.error()));
  // The URL is read here once to find its host; the transfer checks the rest.
  auto url = detail::checked_url(request.url);
  if (!url) return done(std::unexpected(url.error()));
  auto entry = std::make_unique<Entry>();
  entry->host = host_of(*url);
  entry->done = std::move(done);
  entry->priority = priority;
  entry->options = client.options();
  entry->request = std::move(request);
  entry->control = std::move(control);
  entry->sink = std::move(sink);
  entry->cap = cap;
  make_attempt(*entry);
  state_->submit(std::move(entry));
}

}  // namespace ostrel::http
