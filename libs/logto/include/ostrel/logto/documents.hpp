// The JSON documents of sign-in: what the tenant answers (discovery, token replies,
// OAuth error bodies) and the token file's content. Reading is strict: one document with
// white space around it, an object or the values in field order as an array, known keys
// once, unknown members skipped, integers without fraction or exponent, and no more than
// 128 levels of nesting. A refusal is a description, never a half-read record.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::logto {

// Deeper documents are refused before any record is read from them.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value of any kind, with the nesting limit.
std::expected<json::Value, std::string> read_json(std::string_view text);

struct OidcConfig {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> end_session_endpoint;
  std::optional<std::string> revocation_endpoint;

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
