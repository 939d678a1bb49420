#include "ostrel/logto/documents.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace ostrel::logto {
namespace {

using Fields = json::Fields;
template <class T>
using Read = std::expected<T, json::Error>;

// Containers nested inside one another, counted without recursion.
int depth(const json::Value& root) {
  int deepest = 0;
  std::vector<std::pair<const json::Value*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    if (deepest > kMaxJsonDepth) return deepest;
    for (const auto& item : *v) stack.emplace_back(&item, d + 1);
  }
  return deepest;
}

// Whether the record (an object, or an array read by position) has the field at all;
// null counts as present.
bool present(const json::Value& record, std::size_t index, std::string_view key) {
  return record.is_object() ? record.contains(key) : index < record.size();
}

json::Error missing(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

// A text that must be there when the record is read, but whose absence is reported only
// after every present field was checked, as the table orders them.
struct Required {
  std::optional<std::string_view> first_missing;

  Read<std::string> text(const Fields& f, const json::Value& v, std::size_t index, std::string_view key) {
    if (!present(v, index, key)) {
      if (!first_missing) first_missing = key;
      return std::string();
    }
    return f.req<std::string>(key);
  }
  Read<void> check() const {
    if (first_missing) return std::unexpected(missing(*first_missing));
    return {};
  }
};

// A field with a default when absent; null is refused like any other wrong kind.
template <class T>
Read<T> defaulted(const Fields& f, const json::Value& v, std::size_t index, std::string_view key, T fallback) {
  if (!present(v, index, key)) return fallback;
  return f.req<T>(key);
}

template <class T, class F>
std::expected<T, std::string> from_text(std::string_view text, F&& reader) {
  auto v = read_json(text);
  if (!v) return std::unexpected(v.error());
  auto r = reader(*v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

Read<OidcConfig> oidc_config(const json::Value& v) {
  auto f = Fields::of(v, "OidcConfig",
                      {"issuer", "authorization_endpoint", "token_endpoint", "end_session_endpoint", "revocation_endpoint"});
  if (!f) return std::unexpected(f.error());
  Required required;
  OidcConfig out;
  auto issuer = required.text(*f, v, 0, "issuer");
  if (!issuer) return std::unexpected(issuer.error());
  auto authorization = required.text(*f, v, 1, "authorization_endpoint");
  if (!authorization) return std::unexpected(authorization.error());
  auto token = required.text(*f, v, 2, "token_endpoint");
  if (!token) return std::unexpected(token.error());
  auto end_session = f->opt<std::string>("end_session_endpoint");
  if (!end_session) return std::unexpected(end_session.error());
  auto revocation = f->opt<std::string>("revocation_endpoint");
  if (!revocation) return std::unexpected(revocation.error());
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return OidcConfig{std::move(*issuer), std::move(*authorization), std::move(*token), std::move(*end_session),
                    std::move(*revocation)};
}

Read<TokenResponse> token_response(const json::Value& v) {
  auto f = Fields::of(v, "TokenResponse", {"access_token", "id_token", "refresh_token", "expires_in"});
  if (!f) return std::unexpected(f.error());
  Required required;
  auto access = required.text(*f, v, 0, "access_token");
  if (!access) return std::unexpected(access.error());
  auto id = f->opt<std::string>("id_token");
  if (!id) return std::unexpected(id.error());
  auto refresh = f->opt<std::string>("refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  auto expires = f->opt<std::int64_t>("expires_in");
  if (!expires) return std::unexpected(expires.error());
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return TokenResponse{std::move(*access), std::move(*id), std::move(*refresh), *expires};
}

Read<OAuthErrorBody> oauth_error_body(const json::Value& v) {
  auto f = Fields::of(v, "OAuthErrorBody", {"error", "error_description"});
  if (!f) return std::unexpected(f.error());
  auto error = defaulted<std::string>(*f, v, 0, "error", "");
  if (!error) return std::unexpected(error.error());
  auto description = defaulted<std::string>(*f, v, 1, "error_description", "");
  if (!description) return std::unexpected(description.error());
  return OAuthErrorBody{std::move(*error), std::move(*description)};
}

// Arrays of these records hold every field: a shorter one is refused.
Read<void> exact_length(const json::Value& v, std::string_view record, std::size_t fields) {
  if (v.is_array() && v.size() != fields)
    return std::unexpected(json::Error{fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields)});
  return {};
}

Read<Tokens> tokens(const json::Value& v) {
  auto f = Fields::of(v, "Tokens", {"id_token", "refresh_token", "access_token", "access_expires_at"});
  if (!f) return std::unexpected(f.error());
  if (auto ok = exact_length(v, "Tokens", 4); !ok) return std::unexpected(ok.error());
  auto id = f->opt<std::string>("id_token");
  if (!id) return std::unexpected(id.error());
  auto refresh = f->opt<std::string>("refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  auto access = f->opt<std::string>("access_token");
  if (!access) return std::unexpected(access.error());
  auto expires = f->opt<std::int64_t>("access_expires_at");
  if (!expires) return std::unexpected(expires.error());
  return Tokens{std::move(*id), std::move(*refresh), std::move(*access), *expires};
}

Read<Pending> pending(const json::Value& v) {
  auto f = Fields::of(v, "Pending", {"redirect_uri", "state", "code_verifier"});
  if (!f) return std::unexpected(f.error());
  if (auto ok = exact_length(v, "Pending", 3); !ok) return std::unexpected(ok.error());
  Required required;
  auto redirect = required.text(*f, v, 0, "redirect_uri");
  if (!redirect) return std::unexpected(redirect.error());
  auto state = required.text(*f, v, 1, "state");
  if (!state) return std::unexpected(state.error());
  auto verifier = required.text(*f, v, 2, "code_verifier");
  if (!verifier) return std::unexpected(verifier.error());
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return Pending{std::move(*redirect), std::move(*state), std::move(*verifier)};
}

Read<Persisted> persisted(const json::Value& v) {
  auto f = Fields::of(v, "Persisted", {"tokens", "pending"});
  if (!f) return std::unexpected(f.error());
  Persisted out;
  if (present(v, 0, "tokens")) {
    auto t = tokens(v.is_object() ? v.at("tokens") : v.at(0));
    if (!t) return std::unexpected(json::Error{"field `tokens`: " + t.error().message});
    out.tokens = std::move(*t);
  }
  if (present(v, 1, "pending")) {
    const auto& p = v.is_object() ? v.at("pending") : v.at(1);
    if (!p.is_null()) {
      auto read = pending(p);
      if (!read) return std::unexpected(json::Error{"field `pending`: " + read.error().message});
      out.pending = std::move(*read);
    }
  }
  return out;
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

std::expected<json::Value, std::string> read_json(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error().message);
  if (depth(*v) > kMaxJsonDepth) return std::unexpected(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
  return std::move(*v);
}

std::expected<OidcConfig, std::string> OidcConfig::read(std::string_view text) { return from_text<OidcConfig>(text, oidc_config); }

std::expected<TokenResponse, std::string> TokenResponse::read(std::string_view text) {
  return from_text<TokenResponse>(text, token_response);
}

OAuthErrorBody OAuthErrorBody::read(std::string_view text) {
  return from_text<OAuthErrorBody>(text, oauth_error_body).value_or(OAuthErrorBody{});
}

std::expected<Persisted, std::string> Persisted::read(std::string_view text) { return from_text<Persisted>(text, persisted); }

std::expected<std::string, std::string> Persisted::write() const {
  json::Value t = json::Value::object();
  t["id_token"] = text_or_null(tokens.id_token);
  t["refresh_token"] = text_or_null(tokens.refresh_token);
  t["access_token"] = text_or_null(tokens.access_token);
  t["access_expires_at"] = tokens.access_expires_at ? json::Value(*tokens.access_expires_at) : json::Value();
  json::Value doc = json::Value::object();
  doc["tokens"] = std::move(t);
  if (pending) {
    json::Value p = json::Value::object();
    p["redirect_uri"] = pending->redirect_uri;
    p["state"] = pending->state;
    p["code_verifier"] = pending->code_verifier;
    doc["pending"] = std::move(p);
  } else {
    doc["pending"] = nullptr;
  }
  try {
    return doc.dump();
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ostrel::logto
