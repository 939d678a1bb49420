/*
 * Sends GET and form POST requests to permitted addresses only and returns status and body as an
 * HttpReply. Both request methods end in send(), which checks the destination, rewrites the URL to
 * its parsed form, switches redirects off and caps the body size. Failures along the way become
 * network errors.
 */
#include "ostrel/logto/http.hpp"

#include "ostrel/base/utf8.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::logto {
namespace {

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The parser writes IPv4 hosts as four decimal numbers; a domain may start with "127." too.
  bool ipv4 =
      std::count(host.begin(), host.end(), '.') == 3 && host.find_first_not_of("0123456789.") == std::string::npos;
  return ipv4 && host.starts_with("127.");
}

}  // namespace

Result<url::Url> allowed_destination(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(LogtoError::network("invalid URL: " + parsed.error().message));
  // A URL without a host is treated as having an empty one, which is not loopback, so plain http
  // is refused for it.
  const auto& host = parsed->host().value_or("");
  if (parsed->scheme() == "https" || (parsed->scheme() == "http" && loopback_host(host))) return std::move(*parsed);
  return std::unexpected(LogtoError::network("refusing to send to " + parsed->scheme() + "://" + host +
                                             ": only https, or http to this computer, is allowed"));
}

Result<std::shared_ptr<HttpClientTransport>> HttpClientTransport::create(std::string user_agent,
                                                                         TransportOptions options) {
  // Must precede the options below, which move the string away.
  if (!http::valid_header({"User-Agent", user_agent}))
    return std::unexpected(LogtoError::network("the User-Agent is not a valid header value"));
  // The idle limit is set to the total limit, so a slow answer is not cut off before the total
  // time is up.
  http::Options o{.user_agent = std::move(user_agent),
                  .connect_timeout = options.connect_timeout,
                  .idle_timeout = options.total_timeout,
                  .total_timeout = options.total_timeout,
                  .ca_file_for_tests = options.ca_file_for_tests};
  return std::shared_ptr<HttpClientTransport>(new HttpClientTransport(http::Client(std::move(o)), options.max_body));
}

Result<HttpReply> HttpClientTransport::get(const std::string& url) const {
  return send(http::Request{.method = "GET", .url = url});
}

Result<HttpReply> HttpClientTransport::post_form(const std::string& url, const url::Pairs& pairs) const {
  return send(http::Request{.method = "POST",
                            .url = url,
                            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                            .body = http::form_encode(pairs)});
}

Result<HttpReply> HttpClientTransport::send(http::Request request) const {
  auto destination = allowed_destination(request.url);
  if (!destination) return std::unexpected(destination.error());
  // The normal form, so the HTTP library reads the same host as the check above.
  request.url = destination->href();
  // A followed redirect would lead to an address that allowed_destination never saw.
  request.follow_redirects = false;
  auto response = client_.fetch(request, {}, max_body_);
  if (!response) return std::unexpected(LogtoError::network(response.error().message));
  // The status is not judged here: a 400 comes back as a reply, so the caller can read the error
  // body. The largest possible limit keeps the text from being shortened.
  return HttpReply{static_cast<std::uint16_t>(response->status),
                   utf8::lossy_prefix(response->body, std::numeric_limits<std::size_t>::max())};
}

}  // namespace ostrel::logto
