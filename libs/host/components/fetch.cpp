#include "ostrel/host/components/fetch.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/url_scope.hpp"

#include <fmt/format.h>

namespace ostrel::host::fetch {
namespace {

constexpr std::string_view kTarget = "ostrel_host::fetch";

std::string outside_scope(std::string_view what, const url::Url& url) {
  return fmt::format("{} {} is not allowed by the scope of this call", what, url::redacted(url));
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string origin_of(const url::Url& u) {
  std::string origin = u.scheme() + "://" + u.host().value_or("");
  if (u.port()) origin += ":" + std::to_string(*u.port());
  return origin;
}

}  // namespace

std::expected<void, std::string> check_request(const Request& request, const CallScope& scope, const Limits& limits) {
  if (!http_scope_admits(scope, request.url)) return std::unexpected(outside_scope("url", request.url));
  if (!http::valid_header({request.method, ""}))
    return std::unexpected("invalid request method \"" + request.method + "\"");
  for (const auto& h : request.headers) {
    if (!http::valid_header(h)) return std::unexpected(fmt::format("invalid header \"{}\"", h.name));
    if (http::connection_header(h.name) || ascii::iequals(h.name, "content-length"))
      return std::unexpected(fmt::format("header \"{}\" may not be set by the caller", h.name));
  }
  if (request.body.size() > limits.max_request_body)
    return std::unexpected(fmt::format("a request body of {} bytes is larger than {} bytes", request.body.size(),
                                       limits.max_request_body));
  return {};
}

std::optional<url::Url> redirect_target(const url::Url& base, std::string_view location) {
  if (auto absolute = url::Url::parse(location)) return *std::move(absolute);
  if (location.empty()) return std::nullopt;
  std::string joined;
  if (location.starts_with("//")) {
    joined = base.scheme() + ":" + std::string(location);
  } else if (location.starts_with('/')) {
    joined = origin_of(base) + std::string(location);
  } else if (location.starts_with('?')) {
    joined = origin_of(base) + base.path() + std::string(location);
  } else {
    const std::string path = base.path();
    joined = origin_of(base) + path.substr(0, path.rfind('/') + 1) + std::string(location);
  }
  auto target = url::Url::parse(joined);
  if (!target) return std::nullopt;
  return *std::move(target);
}

Fetch::Fetch(http::Options options, Request request, CallScope scope, Limits limits)
    : client_(std::move(options)), request_(std::move(request)), scope_(std::move(scope)), limits_(limits) {}

Fetch::~Fetch() { cancel(); }

void Fetch::send(Done<Head> done) {
  {
    std::lock_guard guard(lock_);
    if (!started_ && !failure_) {
      started_ = true;
      on_head_ = std::move(done);
      thread_ = thread::spawn("http fetch", [this](std::stop_token stop) { run(stop); });
      return;
    }
  }
  done(std::unexpected(std::string(failure_ ? "the request was cancelled" : "the request was sent already")));
}

void Fetch::read(Done<Chunk> done) {
  std::unique_lock lock(lock_);
  if (!started_ && !failure_) {
    lock.unlock();
    return done(std::unexpected(std::string("the request has not been sent")));
  }
  if (reader_) {
    lock.unlock();
    return done(std::unexpected(std::string("a read of this body is already waiting")));
  }
  reader_ = std::move(done);
  answer_reader(lock);
}

void Fetch::cancel() {
  std::unique_lock lock(lock_);
  thread_.request_stop();
  if (!ended_) {
    ended_ = true;
    failure_ = "cancelled";
    buffer_.clear();
  }
  drained_.notify_all();
  auto head = std::exchange(on_head_, nullptr);
  answer_reader(lock);
  lock.unlock();
  if (head) head(std::unexpected(std::string("cancelled")));
}

void Fetch::run(std::stop_token stop) {
  url::Url url = request_.url;
  std::string method = request_.method;
  std::string body = request_.body;
  std::vector<http::Header> headers = request_.headers;
  const unsigned max_redirections = request_.max_redirections.value_or(limits_.max_redirections);
  for (unsigned redirects = 0;; ++redirects) {
    // The serialisation reads back as this very URL: the client hands libcurl the parts
    // the scope decided on.
    http::Request request{.method = method, .url = url.href(), .headers = headers};
    if (!body.empty()) request.body = body;
    std::optional<Redirect> redirect;
    auto response = hop(stop, url, request, redirect);
    if (!response) return finish(std::move(response.error()));
    if (!redirect) {
      // A body that is no success came collected with the head.
      if (!response->success() && !response->body.empty()) accept(response->body, stop);
      return finish(std::nullopt);
    }
    if (redirects >= max_redirections) return finish(fmt::format("more than {} redirects", max_redirections));
    const url::Url& target = *redirect->url;
    if (!http_scope_admits(scope_, target)) return finish(outside_scope("redirect to", target));
    log::debug(kTarget, "{} redirected to {}", url::redacted(url), url::redacted(target));
    // As browsers do: 303, and 301 or 302 after a POST, go on as a GET without a body;
    // credentials do not travel to another origin.
    if ((redirect->status == 303 && method != "HEAD") ||
        ((redirect->status == 301 || redirect->status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
      std::erase_if(headers, [](const http::Header& h) { return ascii::iequals(h.name, "content-type"); });
    }
    if (origin_of(url) != origin_of(target))
      std::erase_if(headers, [](const http::Header& h) {
        return ascii::iequals(h.name, "authorization") || ascii::iequals(h.name, "cookie");
      });
    url = std::move(*redirect->url);
  }
}

std::expected<http::Response, std::string> Fetch::hop(std::stop_token stop, const url::Url& url,
                                                      const http::Request& request, std::optional<Redirect>& redirect) {
  http::Control control{.stop = stop};
  control.on_head = [&](const http::Response& head) {
    if (is_redirect(head.status)) {
      if (auto location = head.header("Location")) {
        redirect = Redirect{redirect_target(url, *location), head.status};
        return false;
      }
    }
    Done<Head> done;
    {
      std::lock_guard guard(lock_);
      done = std::exchange(on_head_, nullptr);
    }
    if (done)
      done(Head{head.status, std::string(http::reason_phrase(head.status).value_or("")), request.url, head.headers});
    return true;
  };
  auto sink = [&](const http::Head&, std::string_view piece) { return accept(piece, stop); };
  auto response = client_.stream(request, sink, control, limits_.buffered_body);
  if (redirect && !redirect->url) return std::unexpected(std::string("a redirect whose Location is no URL"));
  if (response) return std::move(*response);
  // A sink that stopped has set why; a cancel has answered already.
  if (response.error().kind == http::ErrorKind::SinkStopped) return std::unexpected(std::string());
  log::info(kTarget, "{} {} failed: {}", request.method, url::redacted(url), response.error().message);
  return std::unexpected(std::move(response.error().message));
}

bool Fetch::accept(std::string_view piece, std::stop_token stop) {
  std::unique_lock lock(lock_);
  const auto waited = drained_.wait_for(lock, client_.options().idle_timeout, [&] {
    return buffer_.size() < limits_.buffered_body || stop.stop_requested() || ended_;
  });
  if (stop.stop_requested() || ended_) return false;
  if (!waited) {
    failure_ = "the body was not read within the idle time-out";
    return false;
  }
  buffer_.append(piece);
  answer_reader(lock);
  return true;
}

void Fetch::finish(std::optional<std::string> failure) {
  std::unique_lock lock(lock_);
  if (!ended_) {
    ended_ = true;
    if (!failure_ && failure && !failure->empty()) failure_ = std::move(failure);
  }
  auto head = std::exchange(on_head_, nullptr);
  const std::string why = failure_.value_or("the response ended before its head");
  answer_reader(lock);
  lock.unlock();
  if (head) head(std::unexpected(why));
}

// Called with the lock held; answers the waiting read when there is something to say.
void Fetch::answer_reader(std::unique_lock<std::mutex>& lock) {
  if (!reader_) return;
  std::expected<Chunk, std::string> answer;
  if (!buffer_.empty()) {
    const std::size_t n = std::min(buffer_.size(), limits_.max_chunk);
    Chunk chunk{buffer_.substr(0, n), false};
    buffer_.erase(0, n);
    chunk.done = buffer_.empty() && ended_ && !failure_;
    answer = std::move(chunk);
    drained_.notify_all();
  } else if (failure_) {
    answer = std::unexpected(*failure_);
  } else if (ended_) {
    answer = Chunk{"", true};
  } else {
    return;
  }
  auto done = std::exchange(reader_, nullptr);
  lock.unlock();
  done(std::move(answer));
  lock.lock();
}

}  // namespace ostrel::host::fetch
