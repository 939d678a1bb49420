// The one error of the sign-in client, and the {code, message} record the web
// application receives for it.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace ostrel::logto {

enum class ErrorKind {
  NotConfigured,
  NoSession,
  RedirectMismatch,
  StateMismatch,
  AuthError,  // error, error_description
  MissingCode,
  TokenExchangeFailed,  // status, error, error_description
  InvalidIdToken,       // detail
  NotAuthenticated,
  Network,     // detail
  Storage,     // detail
  InvalidUrl,  // detail
};

struct LogtoError {
  ErrorKind kind{};
  std::uint16_t status = 0;
  std::string error{};
  std::string error_description{};
  std::string detail{};

  static LogtoError of(ErrorKind kind) { return {kind}; }
  static LogtoError auth(std::string error, std::string description) {
    return {ErrorKind::AuthError, 0, std::move(error), std::move(description)};
  }
  static LogtoError token_exchange(std::uint16_t status, std::string error, std::string description) {
    return {ErrorKind::TokenExchangeFailed, status, std::move(error), std::move(description)};
  }
  static LogtoError invalid_id_token(std::string detail) {
    return with_detail(ErrorKind::InvalidIdToken, std::move(detail));
  }
  static LogtoError network(std::string detail) { return with_detail(ErrorKind::Network, std::move(detail)); }
  static LogtoError storage(std::string detail) { return with_detail(ErrorKind::Storage, std::move(detail)); }
  static LogtoError invalid_url(std::string detail) { return with_detail(ErrorKind::InvalidUrl, std::move(detail)); }

  // The fixed code of the kind ("not_configured", ...).
  std::string_view code() const;
  // The user-facing text: the kind's fixed words followed by what it carries.
  std::string message() const;

 private:
  static LogtoError with_detail(ErrorKind kind, std::string detail) { return {kind, 0, {}, {}, std::move(detail)}; }
};

template <class T>
using Result = std::expected<T, LogtoError>;

struct ErrorPayload {
  std::string code;
  std::string message;

  static ErrorPayload from(const LogtoError& error) { return {std::string(error.code()), error.message()}; }
  json::Value to_json() const;
};

}  // namespace ostrel::logto
