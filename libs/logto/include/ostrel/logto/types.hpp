// The records the web application passes to sign-in, with their JSON readers: an
// object matched by exact key (other members ignored), or an array of the values in
// field order that may stop after the last required one. Lists and maps take a default
// only when absent; null is refused for them.
#pragma once

#include "ostrel/base/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::logto {

// The tenant to sign in against.
struct LogtoConfig {
  std::string endpoint{};
  std::string app_id{};
  std::vector<std::string> scopes{};

  bool operator==(const LogtoConfig&) const = default;
};

struct DirectSignIn {
  std::string method{};
  std::string target{};
};

struct SignInOptions {
  std::string redirect_uri{};
  std::optional<std::string> first_screen{};
  std::vector<std::string> identifiers{};
  std::optional<DirectSignIn> direct_sign_in{};
  std::optional<std::string> login_hint{};
  std::optional<std::string> prompt{};
  std::map<std::string, std::string> extra_params{};  // sent in ascending key order
};

}  // namespace ostrel::logto

namespace ostrel::json {

template <>
struct Decode<logto::LogtoConfig> {
  static std::expected<logto::LogtoConfig, Error> read(const Value& v);
};
template <>
struct Decode<logto::DirectSignIn> {
  static std::expected<logto::DirectSignIn, Error> read(const Value& v);
};
template <>
struct Decode<logto::SignInOptions> {
  static std::expected<logto::SignInOptions, Error> read(const Value& v);
};

}  // namespace ostrel::json
