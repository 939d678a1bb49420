// HTTP requests of the web application: checked against the call's request scope
// before anything is sent and again at every redirect, which is followed here hop by
// hop; the body is streamed to the page through a small buffer the page drains. No
// cookies are kept; the log sees only redacted URLs and never a header value.
#pragma once

#include "ostrel/base/http.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/access.hpp"
#include "ostrel/host/components/resources.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::host::fetch {

struct Limits {
  std::size_t max_request_body = 16u << 20;
  // What the transfer may hold that the page has not read; beyond it the transfer
  // waits for the page, at most the idle time-out.
  std::size_t buffered_body = 4u << 20;
  std::size_t max_chunk = 1u << 20;  // the most one read answers
  unsigned max_redirections = 20;
};

struct Request {
  std::string method = "GET";
  url::Url url{};  // read once (`read_scoped_url`): checked, sent and logged as read
  std::vector<http::Header> headers{};
  std::string body{};
  std::optional<unsigned> max_redirections{};  // none: Limits::max_redirections
};

// Refuses a request that must not be sent: a URL outside the scope, a method that is
// no token, a header that is no token name, carries CR, LF or NUL, or frames or routes
// the connection, a body beyond its cap.
std::expected<void, std::string> check_request(const Request& request, const CallScope& scope, const Limits& limits);

struct Head {
  int status = 0;
  std::string status_text{};
  std::string url{};  // after the redirects
  std::vector<http::Header> headers{};
};

struct Chunk {
  std::string bytes{};
  bool done = false;  // the body has ended; nothing follows
};

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// One request, held by resource id from its creation until its body is read, it is
// cancelled or closed. Callbacks run on the transfer's thread or the caller's.
class Fetch : public Resource {
 public:
  Fetch(http::Options options, Request request, CallScope scope, Limits limits = {});
  ~Fetch() override;

  // Starts the transfer; `done` gets the final head or why there is none. Once only.
  void send(Done<Head> done);
  // The next piece of the body, waiting for one when none is buffered; one read at a
  // time.
  void read(Done<Chunk> done);
  // Ends the transfer: what waits is answered "cancelled".
  void cancel();
  void close() override { cancel(); }

 private:
  struct Redirect {
    std::optional<url::Url> url;  // none: the Location is no URL
    int status;
  };
  void run(std::stop_token stop);
  std::expected<http::Response, std::string> hop(std::stop_token stop, const url::Url& url,
                                                 const http::Request& request, std::optional<Redirect>& redirect);
  bool accept(std::string_view piece, std::stop_token stop);
  void finish(std::optional<std::string> failure);
  void answer_reader(std::unique_lock<std::mutex>& lock);

  const http::Client client_;
  Request request_;
  const CallScope scope_;
  const Limits limits_;

  std::mutex lock_;
  std::condition_variable drained_;
  Done<Head> on_head_;
  Done<Chunk> reader_;
  std::string buffer_;
  bool started_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
  std::jthread thread_;
};

// Where a redirect's Location leads from `base`; none when it is no URL.
std::optional<url::Url> redirect_target(const url::Url& base, std::string_view location);

}  // namespace ostrel::host::fetch
