#include "ostrel/host/url_scope.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace ostrel::host {
namespace {

struct UrlParts {
  std::string scheme, username, password, host, port, path, query, fragment;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "http" || scheme == "ws") return "80";
  return "";
}

bool clean(std::string_view url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::optional<UrlParts> parse_url(std::string_view url) {
  if (!clean(url)) return std::nullopt;
  const std::string text(url);
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  auto get = [](const char* v) { return std::string(v ? v : ""); };
  UrlParts parts{lower(get(g_uri_get_scheme(uri))),
                 get(g_uri_get_user(uri)),
                 get(g_uri_get_password(uri)),
                 lower(get(g_uri_get_host(uri))),
                 "",
                 get(g_uri_get_path(uri)),
                 get(g_uri_get_query(uri)),
                 get(g_uri_get_fragment(uri))};
  if (int port = g_uri_get_port(uri); port >= 0) parts.port = std::to_string(port);
  if (parts.port == default_port(parts.scheme)) parts.port.clear();
  if (parts.path.empty() && !default_port(parts.scheme).empty()) parts.path = "/";
  return parts;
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
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    p.username = std::string(userinfo.substr(0, colon));
    p.password = colon == std::string_view::npos ? "" : std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.host = lower(authority);
  if (p.port == default_port(p.scheme)) p.port.clear();
  return p;
}

bool pattern_matches(std::string_view pattern_text, const UrlParts& url) {
  auto p = parse_pattern(pattern_text);
  if (!p) return false;
  return glob_match(p->scheme, url.scheme) && glob_match(p->username, url.username) &&
         glob_match(p->password, url.password) && glob_match(p->host, url.host) && glob_match(p->port, url.port) &&
         glob_match(p->path, url.path) && glob_match(p->query, url.query) && glob_match(p->fragment, url.fragment);
}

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

bool http_scope_admits(const CallScope& scope, std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  return decide(scope, [&](const std::string& pattern) { return pattern_matches(pattern, *parts); });
}

bool opener_scope_admits(const CallScope& scope, std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  // The scheme is matched in its canonical lower case; the rest as written.
  const std::string normalized = parts->scheme + std::string(url.substr(url.find(':')));
  return decide(scope, [&](const std::string& pattern) { return glob_match(pattern, normalized); });
}

}  // namespace ostrel::host
