// The OpenID Connect client of one Logto tenant, for a public native client: discovery,
// authorization code with PKCE through the system browser, refresh, revocation and the
// end of the session. Every operation that changes the state runs under one
// first-come-first-served lock that it holds to its end, network requests included, so
// those never overlap and finish in the order they were called; the sign-in status and
// the claims answer at once from the state last saved. Operations block: call them off
// the UI thread.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/logto/documents.hpp"
#include "ostrel/logto/error.hpp"
#include "ostrel/logto/http.hpp"
#include "ostrel/logto/key_set.hpp"
#include "ostrel/logto/store.hpp"
#include "ostrel/logto/ticket_lock.hpp"
#include "ostrel/logto/types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::logto {

inline constexpr std::string_view kClientLogTarget = "ostrel_logto::client";

// An access token is handed out only while it has more than this left.
inline constexpr std::int64_t kFreshnessMarginSeconds = 30;
// An ID token still counts as unexpired this long after its "exp".
inline constexpr std::int64_t kExpiryLeewaySeconds = 60;

// Unix seconds; the client reads time only through one of these.
using Clock = std::function<std::int64_t()>;

// The wall clock in whole seconds since 1970, 0 before it.
std::int64_t now_unix();

// Without white space at both ends and without any "/" at the end.
std::string normalize_endpoint(std::string_view endpoint);

// The "token_exchange_failed" error of a token-endpoint answer other than 200.
LogtoError oauth_error(const HttpReply& reply);

// Same scheme, same host (or both without) and the same path once trailing "/" go.
bool same_redirect(const url::Url& a, const url::Url& b);

// The payload of a compact JWT, decoded but not verified.
Result<json::Value> parse_id_token(std::string_view id_token);

class LogtoClient {
 public:
  // Loads the token file once; a missing or unreadable one starts signed out.
  LogtoClient(std::shared_ptr<const HttpTransport> transport, std::shared_ptr<const Store> store,
              Clock clock = now_unix);

  Result<void> configure(LogtoConfig config);
  // The authorization URL to open in the browser.
  Result<std::string> sign_in(const SignInOptions& options);
  Result<void> handle_callback(std::string_view callback_url);
  Result<std::string> access_token();
  Result<json::Value> id_token_claims() const;
  bool is_authenticated() const;
  // The end-session URL to open, if there is one.
  Result<std::optional<std::string>> sign_out(const std::optional<std::string>& post_logout_redirect_uri);

  // Operations begun so far, running or waiting (lets tests queue them in a known order).
  std::uint64_t operations_started() const { return lock_.tickets_drawn(); }

 private:
  struct Inner {
    Tokens tokens;
    std::optional<LogtoConfig> config;
    std::optional<OidcConfig> oidc;
    std::optional<KeySet> keys;  // of the same configuration as oidc
    std::optional<Pending> pending;
  };

  Result<OidcConfig> oidc(Inner& inner) const;
  Result<void> persist(const Inner& inner) const;
  Result<KeySet> fetch_keys(const OidcConfig& document) const;
  // Signed by one of the tenant's keys: the set is fetched once per configuration, and
  // once more when a token names a key the set does not hold.
  Result<void> verify_signature(Inner& inner, const OidcConfig& document, std::string_view id_token) const;
  // The claims of an ID token of this tenant for this client, unexpired, with its time
  // of issue, signed by the tenant.
  Result<json::Value> validate_id_token(Inner& inner, const OidcConfig& document, std::string_view id_token) const;
  Result<void> exchange_code(Inner& inner, const std::string& code, const Pending& pending);
  // A refreshed ID token, valid as the first was, of the same user and issuer, with the
  // first one's nonce when it carries one.
  Result<void> validate_refreshed(Inner& inner, const OidcConfig& document, const Tokens& first,
                                  std::string_view id_token) const;
  // Best effort: asks the tenant to revoke the refresh token of `ended`, when there is one.
  void revoke(const Inner& inner, const OidcConfig& document, const Tokens& ended) const;

  std::shared_ptr<const HttpTransport> transport_;
  std::shared_ptr<const Store> store_;
  Clock clock_;
  mutable TicketLock lock_;
  Inner inner_;
  // The ID token as the last change of the state left it (set with every save), for the
  // queries that need no network and so wait for none.
  mutable std::mutex published_lock_;
  mutable std::optional<std::string> published_id_token_;
};

}  // namespace ostrel::logto
