// One transfer of the HTTP client, set up for a multi handle that another part of the
// client drives: the client's own checks, callbacks and time-outs, without its loop.
#pragma once

#include "http_module/abi.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/url.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace ostrel::http::detail {

class Job {
 public:
  virtual ~Job() = default;
  // The easy handle, ready to be added; or why the request cannot be sent.
  virtual Result<CURL*> start() = 0;
  virtual std::stop_token stop() const = 0;
  // Why the transfer must end now, if it must.
  virtual std::optional<Error> overdue() = 0;
  // The outcome once libcurl ended the transfer with `code`.
  virtual Result<Response> conclude(CURLcode code) = 0;
};

// A sink makes it a streamed transfer (`cap` bounds an error body), none a collected one
// (`cap` bounds the body).
std::unique_ptr<Job> make_job(Options options, Request request, Control control, BodySink sink, std::size_t cap);

// libcurl's functions, from the module the first caller opens; or why it cannot be opened.
Result<const OstrelCurlFunctions*> curl_functions();

// The request's URL as the client reads it; an unreadable one is an InvalidRequest.
Result<url::Url> checked_url(std::string_view text);

}  // namespace ostrel::http::detail
