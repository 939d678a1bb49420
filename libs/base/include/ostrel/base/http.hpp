// The one HTTP client of the system, over libcurl.
//
// libcurl lives in a module of its own (`module_path()`), opened by the first transfer
// of the process, so that a start which sends nothing loads none of it. A module that
// cannot be opened fails every transfer as a Network error.
//
// Every request carries the client's user agent, speaks only http and https (other
// schemes are refused before any connection, on redirects too), and is bounded by a
// connect time-out and an idle time-out: the longest stretch without a byte moving in
// either direction once the connection stands. A total time-out can be added, and one
// for the body once the head is in; a caller can also end a transfer at the head. A stop
// token cancels a transfer at once. TLS is always verified; a CA file can replace the
// system's store, for tests. Proxies come from the environment, as libcurl reads them.
//
// The client reads a request's URL once, with `url::Url` (a URL it cannot read is
// refused before anything is sent), and hands libcurl that reading part by part, never
// the text: a caller that checked the URL's parts with `url::Url` connects to the host
// it checked. URLs may be pre-signed and carry credentials in their query: log them
// only through `url::redacted`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::http {

enum class ErrorKind {
  InvalidRequest,  // bad URL, scheme, method or header: nothing was sent
  Timeout,         // connect, idle, total or body time-out
  Cancelled,       // the stop token was triggered
  TooLarge,        // a collected body passed its cap
  BodySource,      // the request body file could not be opened or read
  SinkStopped,     // the body callback asked to stop
  Network,         // any other failure of the transfer
};

struct Header {
  std::string name{};
  std::string value{};
};

struct Response {
  int status = 0;
  std::vector<Header> headers{};  // of the final response only
  std::string body{};             // collected body; for `stream`, that of a non-2xx answer

  // First value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

struct Error {
  ErrorKind kind{};
  std::string message{};  // libcurl's text with its detail; never the URL's query
  // The response as far as it came, when the failure came after its head: its status,
  // its headers and the part of a collected body that arrived.
  std::optional<Response> response{};
};

template <class T>
using Result = std::expected<T, Error>;

// A request body read from `length` bytes of a file starting at `offset`, in pieces,
// so memory stays flat whatever the length. A file that ends early fails the request.
struct FileRange {
  std::filesystem::path path{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using Body = std::variant<std::monostate, std::string, FileRange>;

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};  // sent in this order after the client's own
  Body body{};                    // sent with a fixed Content-Length, never chunked
  bool follow_redirects = false;
  // Refuses plain http for this URL and for every redirect it follows.
  bool https_only = false;
};

// What a streamed body callback can see of the response it belongs to.
struct Head {
  int status = 0;
  std::optional<std::uint64_t> content_length{};
  std::optional<std::string> content_type{};  // the Content-Type header as received
};

struct Progress {
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> send_total{};
  std::uint64_t received = 0;
  std::optional<std::uint64_t> receive_total{};
};

struct Options {
  std::string user_agent{};
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Once the final response's head is in, its body must be complete within this.
  std::optional<std::chrono::milliseconds> body_timeout{};
  // Tests only: the CA certificates trusted instead of the system's.
  std::filesystem::path ca_file_for_tests{};
};

// Everything a single transfer may be observed or stopped by.
struct Control {
  std::stop_token stop{};
  std::function<void(const Progress&)> on_progress{};  // called on the transfer's thread
  // Called once the final response's head is in (redirects followed, interim answers
  // passed); returning false ends the transfer there, successfully, with no body.
  std::function<bool(const Response& head)> on_head{};
};

// Receives the body of a 2xx response piece by piece; returning false stops the
// transfer with SinkStopped.
using BodySink = std::function<bool(const Head& head, std::string_view piece)>;

class Client {
 public:
  explicit Client(Options options);

  // Sends the request and collects the response body, up to `max_body` bytes.
  Result<Response> fetch(const Request& request, const Control& control = {}, std::size_t max_body = 16u << 20) const;

  // Sends the request and hands a 2xx body to `sink`; the body of any other status is
  // collected into Response::body instead (its first `max_error_body` bytes).
  Result<Response> stream(const Request& request, const BodySink& sink, const Control& control = {},
                          std::size_t max_error_body = 64u << 10) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

// The HTTP module the process opens: the packaged one beside an installed client, or
// this build folder's.
std::filesystem::path module_path();

// The standard reason phrase of a status ("Not Found"), none for an unknown code.
std::optional<std::string_view> reason_phrase(int status);

// A name that HTTP allows (a token), and a value without control characters but tab.
bool valid_header(const Header& header);

// A header that frames or routes the request (Host, Expect and the hop-by-hop ones:
// Connection, Keep-Alive, TE, Trailer, Transfer-Encoding, Upgrade, Proxy-Connection):
// it belongs to the connection, never to a caller. Names compared without regard to case.
bool connection_header(std::string_view name);

// application/x-www-form-urlencoded, as browsers serialise forms: ASCII letters,
// digits and "*-._" kept, space as "+", every other byte as %XX (upper case).
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace ostrel::http
