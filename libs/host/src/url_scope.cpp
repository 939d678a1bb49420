/*
 * Decides whether a call's scope admits a URL. Both checks share decide(): a matching deny entry
 * wins, and otherwise an allow entry must match, so an empty scope admits nothing.
 * http_scope_admits compares a parsed URL with each pattern part by part, while
 * opener_scope_admits matches patterns against the URL as one text.
 */
#include "ostrel/host/url_scope.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace ostrel::host {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which would be undefined behaviour.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An unknown scheme gives an empty text, so a port written for it stays in the pattern.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "http" || scheme == "ws") return "80";
  return "";
}

// "scheme://host[:port][/path][?query][#fragment]" with "*" wildcards; what the
// pattern leaves out matches anything, except a port left out after a host, which
// is the scheme's default port.
struct UrlPattern {
  std::string scheme, username = "*", password = "*", host, port, path = "*", query = "*", fragment = "*";
};

std::optional<UrlPattern> parse_pattern(std::string_view text) {
  UrlPattern p;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  p.scheme = lower(text.substr(0, sep));
  text.remove_prefix(sep + 3);
  // Returns what follows the first c and shortens text to what precedes it; without c, text stays
  // whole.
  auto cut = [&](char c) -> std::optional<std::string> {
    auto at = text.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    std::string rest(text.substr(at + 1));
    text = text.substr(0, at);
    return rest;
  };
  if (auto f = cut('#'); f && !f->empty()) p.fragment = *f;
  if (auto q = cut('?'); q && !q->empty()) p.query = *q;
  auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  if (slash != std::string_view::npos && text.substr(slash) != "/") p.path = std::string(text.substr(slash));
  // The last "@" ends the user information, so an earlier one may be part of the password. Once a
  // user is named, a missing password becomes empty instead of staying a wildcard.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    p.username = std::string(userinfo.substr(0, colon));
    p.password = colon == std::string_view::npos ? "" : std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  auto colon = authority.rfind(':');
  // A colon with "]" behind it lies inside an IPv6 address: "[::1]" stays whole as the host, while
  // "[::1]:8080" splits off port "8080".
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.host = lower(authority);
  if (p.port == default_port(p.scheme)) p.port.clear();
  return p;
}

bool pattern_matches(std::string_view pattern_text, const url::Url& url) {
  auto p = parse_pattern(pattern_text);
  // A pattern without "://" matches nothing, in either list.
  if (!p) return false;
  // A URL without a port compares as empty text, the form a default port takes in the parsed
  // pattern.
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  return glob_match(p->scheme, url.scheme()) && glob_match(p->username, url.username()) &&
         glob_match(p->password, url.password()) && glob_match(p->host, url.host().value_or("")) &&
         glob_match(p->port, port) && glob_match(p->path, url.path()) &&
         glob_match(p->query, url.query().value_or("")) && glob_match(p->fragment, url.fragment().value_or(""));
}

// Entries that are no object, or hold no string under "url", give nothing, and decide() passes
// over them.
std::optional<std::string> url_of(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find("url");
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class Matches>
bool decide(const CallScope& scope, Matches matches) {
  auto any = [&](const std::vector<json::Value>& items) {
    return std::any_of(items.begin(), items.end(), [&](const json::Value& item) {
      auto pattern = url_of(item);
      return pattern && matches(*pattern);
    });
  };
  return !any(scope.deny) && any(scope.allow);
}

}  // namespace

std::expected<url::Url, std::string> read_scoped_url(std::string_view text) {
  // The raw text is checked before parsing, so a blank at either end refuses the URL too.
  if (text.find(' ') != std::string_view::npos) return std::unexpected(std::string("the URL holds a blank"));
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return *std::move(parsed);
}

bool http_scope_admits(const CallScope& scope, const url::Url& url) {
  return decide(scope, [&](const std::string& pattern) { return pattern_matches(pattern, url); });
}

bool opener_scope_admits(const CallScope& scope, std::string_view url) {
  auto parsed = read_scoped_url(url);
  if (!parsed) return false;
  // The scheme is matched in its canonical lower case; the rest as written.
  const std::string normalized = parsed->scheme() + std::string(url.substr(url.find(':')));
  return decide(scope, [&](const std::string& pattern) { return glob_match(pattern, normalized); });
}

}  // namespace ostrel::host
