// How the sign-in client reaches the tenant: one request, the whole answer, its status
// and its body as text. Every status is an answer; only a failure to get one is an
// error ("network").
#pragma once

#include "ostrel/base/http.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/logto/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::logto {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;  // UTF-8, invalid sequences replaced
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpReply> get(const std::string& url) const = 0;
  // POST of the pairs as an application/x-www-form-urlencoded body.
  virtual Result<HttpReply> post_form(const std::string& url, const url::Pairs& pairs) const = 0;
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_body = 1u << 20;  // a longer answer is "network"
  std::filesystem::path ca_file_for_tests{};
};

// Over base's HTTP client. It sends only to https URLs, or to http URLs of this
// computer's loopback addresses (127.0.0.0/8, ::1, localhost), and never follows a
// redirect: anything else is refused before a byte leaves.
class HttpClientTransport : public HttpTransport {
 public:
  // Fails ("network") when the User-Agent cannot be a header value.
  static Result<std::shared_ptr<HttpClientTransport>> create(std::string user_agent, TransportOptions options = {});

  Result<HttpReply> get(const std::string& url) const override;
  Result<HttpReply> post_form(const std::string& url, const url::Pairs& pairs) const override;

 private:
  HttpClientTransport(http::Client client, std::size_t max_body) : client_(std::move(client)), max_body_(max_body) {}
  Result<HttpReply> send(http::Request request) const;

  http::Client client_;
  std::size_t max_body_;
};

// Whether a request may go to the URL: https anywhere, http only to loopback hosts.
Result<url::Url> allowed_destination(const std::string& url);

}  // namespace ostrel::logto
