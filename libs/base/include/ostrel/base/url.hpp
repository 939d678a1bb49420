// URLs as browsers read them (the WHATWG URL Standard), for the URLs that come from the
// web application and from identity providers: absolute URLs only (there is no base to
// resolve against), every scheme, IPv4 and IPv6 hosts, international domain names.
// The serialisation is the parser's normal form, so a parsed URL compares and prints
// as a browser would show it.
//
// Query texts are form-encoded pairs (application/x-www-form-urlencoded): `form_decode`
// reads them, `http::form_encode` writes them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::url {

struct Error {
  std::string message;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Fails for relative URLs, for every input the Standard calls a failure, and for an
  // input holding a control character (C0 or DEL: NUL, tab, line breaks), which the
  // Standard would drop or escape; the message says what is wrong.
  static std::expected<Url, Error> parse(std::string_view input);

  // The whole URL in its normal form.
  std::string href() const;

  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The host as serialised (IPv6 in brackets); none for URLs without one.
  const std::optional<std::string>& host() const { return host_; }
  // None for the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }        // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
  bool special() const;

  // The query read as form-encoded pairs; none without a query.
  Pairs query_pairs() const;
  // Appends form-encoded pairs after any query the URL already has.
  void append_query(const Pairs& pairs);

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The URL as it may be logged or shown in an error: scheme, host, port and path in the
// normal form, without user information, query or fragment ("mailto:a@b.example" for a
// URL without a host). A text that is no URL renders as "<invalid url>".
std::string redacted(std::string_view text);
std::string redacted(const Url& url);
// `text` with `url` replaced by its redacted form wherever it is quoted, and the URL's
// query on its own by "…": for error texts of other programs that may quote the URL.
std::string redact_in(std::string text, std::string_view url);

// True when `text` holds a C0 control character or DEL.
bool has_control(std::string_view text);

// application/x-www-form-urlencoded parsing: "&" between pairs, the first "=" between
// name and value, "+" as a blank, percent escapes decoded, invalid UTF-8 as U+FFFD.
Pairs form_decode(std::string_view text);

}  // namespace ostrel::url
