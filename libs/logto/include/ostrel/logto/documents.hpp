// The JSON documents of sign-in: what the tenant answers (discovery, token replies,
// OAuth error bodies) and the token file's content. Reading is base's strict reading:
// one document with white space around it, an object or the values in field order as
// an array, known keys once, unknown members skipped, integers without fraction or
// exponent, bounded nesting. A refusal is a description ending with where reading
// stopped, never a half-read record.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::logto {

// One JSON value of any kind (within base's nesting limit).
std::expected<json::Value, std::string> read_json(std::string_view text);

struct OidcConfig {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> end_session_endpoint;
  std::optional<std::string> revocation_endpoint;
  std::optional<std::string> jwks_uri;

  static std::expected<OidcConfig, std::string> read(std::string_view text);
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;

  static std::expected<TokenResponse, std::string> read(std::string_view text);
};

// Never refused: a body that does not read gives both texts empty.
struct OAuthErrorBody {
  std::string error;
  std::string error_description;

  static OAuthErrorBody read(std::string_view text);
};

struct Tokens {
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;
  std::optional<std::int64_t> access_expires_at;

  bool operator==(const Tokens&) const = default;
};

struct Pending {
  std::string redirect_uri;
  std::string state;
  std::string code_verifier;

  bool operator==(const Pending&) const = default;
};

// The token file: {"tokens":{...},"pending":...}.
struct Persisted {
  Tokens tokens;
  std::optional<Pending> pending;

  static std::expected<Persisted, std::string> read(std::string_view text);
  // The compact bytes of the file: every key, in order, none as null.
  std::expected<std::string, std::string> write() const;

  bool operator==(const Persisted&) const = default;
};

}  // namespace ostrel::logto

namespace ostrel::json {
template <>
struct Decode<logto::OidcConfig> {
  static std::expected<logto::OidcConfig, Error> read(const Value& v);
};
template <>
struct Decode<logto::TokenResponse> {
  static std::expected<logto::TokenResponse, Error> read(const Value& v);
};
template <>
struct Decode<logto::OAuthErrorBody> {
  static std::expected<logto::OAuthErrorBody, Error> read(const Value& v);
};
template <>
struct Decode<logto::Tokens> {
  static std::expected<logto::Tokens, Error> read(const Value& v);
};
template <>
struct Decode<logto::Pending> {
  static std::expected<logto::Pending, Error> read(const Value& v);
};
template <>
struct Decode<logto::Persisted> {
  static std::expected<logto::Persisted, Error> read(const Value& v);
};
}  // namespace ostrel::json
