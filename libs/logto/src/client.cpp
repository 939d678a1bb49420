/*
 * Signs a user in at one tenant through the browser, then keeps the session's tokens valid, saved
 * and readable. The URL that sign_in builds and the callback that answers it are tied together by
 * a saved Pending record, which handle_callback uses up before it trades the code for tokens.
 * Tokens from the network enter inner_ only after an ID token that came with them has passed
 * validate_id_token, and changes to tokens or Pending go out through persist. The private helpers
 * that take an Inner expect the caller to hold lock_ already. published_lock_ guards just the ID
 * token copy that the two queries read.
 */
#include "ostrel/logto/client.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/sha256.hpp"
#include "ostrel/base/unicode.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

namespace ostrel::logto {
namespace {

// Joined straight onto an endpoint that configure has stripped of trailing slashes, so exactly one
// slash stands between them.
constexpr std::string_view kDiscoveryPath = "/oidc/.well-known/openid-configuration";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Lifetimes and expiry times come from the tenant or the token file and may be huge, so a sum that
// does not fit stops at the limit instead of wrapping. Overflow needs both operands of one sign,
// so the sign of b picks the limit: kMax - 10 plus 60 gives kMax.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// The count is of random bytes before encoding: 16 gives 128 bits of randomness, in a text longer
// than 16 characters.
std::string random_base64url(std::size_t bytes) { return base64::encode_url(random_bytes(bytes)); }

// Hashes the verifier's text as it is sent later, not the bytes it encodes, and encodes the raw
// digest rather than its hex form. The tenant repeats this on the code_verifier of exchange_code
// and compares.
std::string code_challenge(const std::string& verifier) {
  auto digest = sha256::of(verifier);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A repeated name gives its first value. A name that is present without text gives an empty
// string, which callers can tell from an absent one.
std::optional<std::string> first_value(const url::Url& u, std::string_view name) {
  for (auto& [key, value] : u.query_pairs())
    if (key == name) return std::move(value);
  return std::nullopt;
}

Result<url::Url> absolute_url(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(LogtoError::invalid_url(parsed.error().message));
  return std::move(*parsed);
}

// Returns a view into the argument, which must outlive it. "/cb//" becomes "/cb", and "/" becomes
// the empty path.
std::string_view trailing_slashes_removed(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The separator depends on whether there is output yet, so an empty first item leaves no leading
// space, while one in the middle leaves two spaces together.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

// The expiry time is not looked at, since it means nothing without an access token. persist uses
// this to choose between removing the file and writing it.
bool state_is_empty(const Tokens& t, const std::optional<Pending>& pending) {
  return !t.id_token && !t.refresh_token && !t.access_token && !pending;
}

// The pointer leads into `claims` and lives no longer than it. Null means the key is absent; a
// claim whose JSON value is null still gives a pointer.
const json::Value* claim(const json::Value& claims, const char* key) {
  if (!claims.is_object()) return nullptr;
  auto it = claims.find(key);
  return it == claims.end() ? nullptr : &*it;
}

// An absent claim and one that is not text both give none. Compared with a string, none is
// unequal, but two missing claims compare equal, so a caller comparing two tokens must first know
// that one of them has the claim.
std::optional<std::string> text_claim(const json::Value& claims, const char* key) {
  const auto* value = claim(claims, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// "aud" may be one string or an array of them; one exact match is enough, and array members that
// are not strings are passed over.
bool audience_has(const json::Value& claims, const std::string& app_id) {
  const auto* aud = claim(claims, "aud");
  auto is_app = [&](const json::Value& v) { return v.is_string() && v.get<std::string>() == app_id; };
  return aud && (is_app(*aud) || (aud->is_array() && std::any_of(aud->begin(), aud->end(), is_app)));
}

// The token file names no tenant; the stored ID token does: its audience is the client id
// and its issuer lies under the tenant's endpoint. Tokens without one belong to nobody.
bool issued_by(const Tokens& tokens, const LogtoConfig& config) {
  // A state without any token passes, so a sign-in still pending from an earlier run survives the
  // first configure and its callback can be completed.
  if (!tokens.id_token) return !tokens.refresh_token && !tokens.access_token;
  auto claims = parse_id_token(*tokens.id_token);
  if (!claims || !audience_has(*claims, config.app_id)) return false;
  auto issuer = text_claim(*claims, "iss");
  // The slash is added before the prefix test so that a longer host name does not match: endpoint
  // E accepts E and E/oidc, but not E2/oidc.
  return issuer && (*issuer == config.endpoint || issuer->starts_with(config.endpoint + "/"));
}

// Before a stored refresh token goes to the tenant: its ID token was issued by this very
// issuer for this client.
bool issued_here(const Tokens& tokens, const std::string& issuer, const LogtoConfig& config) {
  // Stricter than issued_by, as the issuer must equal the one in the discovery document. The token
  // is only decoded, not checked for expiry, because a refresh token stays useful long after its
  // ID token has expired.
  auto claims = parse_id_token(tokens.id_token.value_or(""));
  return claims && text_claim(*claims, "iss") == issuer && audience_has(*claims, config.app_id);
}

// The JOSE header's "alg": a token that says it is unsigned is no token of the tenant's.
Result<void> signed_header(std::string_view id_token) {
  // A header that does not decode, does not read as JSON or has no text "alg" falls through these
  // steps to the one refusal at the end.
  auto header = base64::decode_url(id_token.substr(0, id_token.find('.')));
  auto value = header ? read_json(*header) : std::expected<json::Value, std::string>(std::unexpected(""));
  auto alg = value ? text_claim(*value, "alg") : std::nullopt;
  std::string lower = alg.value_or("");
  // Lower-cased so that "None" and "NONE" are refused as well. The parameter is unsigned because
  // std::tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.empty() || lower == "none") return std::unexpected(LogtoError::invalid_id_token("头部没有签名算法"));
  return {};
}

}  // namespace

std::int64_t now_unix() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

std::string normalize_endpoint(std::string_view endpoint) {
  // White space goes first: in "x/ " the slash is at the end only once the space is gone.
  auto trimmed = unicode::trim_white_space(endpoint);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

LogtoError oauth_error(const HttpReply& reply) {
  // An answer whose body is no OAuth error, such as a proxy's HTML page, still yields an error
  // that carries the status.
  auto body = OAuthErrorBody::read(reply.body);
  return LogtoError::token_exchange(reply.status, std::move(body.error), std::move(body.error_description));
}

// The query stays out of the comparison because the callback carries its state and code there.
bool same_redirect(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         trailing_slashes_removed(a.path()) == trailing_slashes_removed(b.path());
}

Result<json::Value> parse_id_token(std::string_view id_token) {
  auto dot = id_token.find('.');
  if (dot == std::string_view::npos) return std::unexpected(LogtoError::invalid_id_token("格式不是 JWT"));
  // Takes the text between the first and second dot: "h.p.s" leaves "p.s" here and "p" after the
  // next line. A second dot is not required; without one, the whole rest is the payload.
  auto payload = id_token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  // Padding is stripped above because the decoder takes the unpadded form.
  auto bytes = base64::decode_url(payload);
  if (!bytes) return std::unexpected(LogtoError::invalid_id_token("the payload is not valid unpadded base64url"));
  auto value = read_json(*bytes);
  if (!value) return std::unexpected(LogtoError::invalid_id_token(value.error()));
  return std::move(*value);
}

LogtoClient::LogtoClient(std::shared_ptr<const HttpTransport> transport, std::shared_ptr<const Store> store,
                         Clock clock)
    : transport_(std::move(transport)), store_(std::move(store)), clock_(std::move(clock)) {
  // No tenant is known yet, so whatever is loaded here is kept unjudged until the first configure
  // decides whether it belongs to the configured one.
  auto text = store_->load();
  if (!text || !*text) return;
  if (auto persisted = Persisted::read(**text)) {
    inner_.tokens = std::move(persisted->tokens);
    inner_.pending = std::move(persisted->pending);
  }
  // Set directly instead of through persist, as nothing has changed that would need saving. On the
  // early return above both copies are still empty and so agree.
  published_id_token_ = inner_.tokens.id_token;
}

Result<void> LogtoClient::configure(LogtoConfig config) {
  if (unicode::trim_white_space(config.endpoint).empty() || unicode::trim_white_space(config.app_id).empty())
    return std::unexpected(LogtoError::of(ErrorKind::NotConfigured));
  // Normalized before the comparison below, so the same endpoint with and without a trailing slash
  // counts as one configuration.
  config.endpoint = normalize_endpoint(config.endpoint);
  // Cut at a NUL or split at a line break, the endpoint would name another address.
  if (url::has_control(config.endpoint))
    return std::unexpected(LogtoError::invalid_url("the URL holds a control character"));
  std::lock_guard guard(lock_);
  auto& inner = inner_;
  // An identical configuration keeps the discovery document and keys already fetched. The order of
  // the scopes counts as a difference.
  if (inner.config == config) return {};
  // Must be worked out before the new configuration is moved in, as it compares against the old
  // one. A change of scopes alone keeps the user signed in.
  const bool same_tenant = inner.config
                               ? inner.config->endpoint == config.endpoint && inner.config->app_id == config.app_id
                               : issued_by(inner.tokens, config);
  inner.config = std::move(config);
  // Dropped together, because the keys were fetched from the address that this document names.
  inner.oidc.reset();
  inner.keys.reset();
  if (!same_tenant) {
    inner.tokens = {};
    inner.pending.reset();
    // If this save fails, the new configuration is nevertheless in force and the old tokens are
    // gone from memory.
    return persist(inner);
  }
  return {};
}

// Fetches the discovery document on first need and keeps it until the configuration changes. Only
// a document that reads well is kept, so a failure is tried again by the next operation. Callers
// get their own copy.
Result<OidcConfig> LogtoClient::oidc(Inner& inner) const {
  if (inner.oidc) return *inner.oidc;
  if (!inner.config) return std::unexpected(LogtoError::of(ErrorKind::NotConfigured));
  auto reply = transport_->get(inner.config->endpoint + std::string(kDiscoveryPath));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200)
    return std::unexpected(LogtoError::network("发现文档返回 " + std::to_string(reply->status)));
  auto document = OidcConfig::read(reply->body);
  if (!document) return std::unexpected(LogtoError::network("发现文档格式错误:" + document.error()));
  inner.oidc = std::move(*document);
  return *inner.oidc;
}

Result<void> LogtoClient::persist(const Inner& inner) const {
  {
    std::lock_guard guard(published_lock_);
    // Published before the file is touched, so the queries follow the state in memory even when
    // saving fails. The inner block releases published_lock_ first, so they do not wait for the
    // disk either.
    published_id_token_ = inner.tokens.id_token;
  }
  if (state_is_empty(inner.tokens, inner.pending)) return store_->clear();
  auto bytes = Persisted{inner.tokens, inner.pending}.write();
  if (!bytes) return std::unexpected(LogtoError::storage(bytes.error()));
  return store_->save(*bytes);
}

Result<std::string> LogtoClient::sign_in(const SignInOptions& options) {
  // Parsed only to refuse a bad address early. The caller's own text is what gets sent and stored,
  // so the code exchange later repeats it exactly.
  if (auto redirect = absolute_url(options.redirect_uri); !redirect) return std::unexpected(redirect.error());
  std::lock_guard guard(lock_);
  auto& inner = inner_;
  if (!inner.config) return std::unexpected(LogtoError::of(ErrorKind::NotConfigured));
  auto document = oidc(inner);
  if (!document) return std::unexpected(document.error());

  // Each attempt draws a new state and verifier, so a second sign_in makes a late callback of the
  // first end in StateMismatch.
  Pending pending{options.redirect_uri, random_base64url(16), random_base64url(32)};
  // The set removes duplicates and sorts: configured scopes "openid" and "email" give "email
  // offline_access openid profile".
  std::set<std::string> scopes{"openid", "offline_access", "profile"};
  scopes.insert(inner.config->scopes.begin(), inner.config->scopes.end());

  auto authorization = absolute_url(document->authorization_endpoint);
  if (!authorization) return std::unexpected(authorization.error());
  // OpenID Connect ties offline_access to the user's consent, hence the default prompt; a caller
  // who overrides it may get no refresh token.
  url::Pairs query{
      {"client_id", inner.config->app_id},
      {"redirect_uri", options.redirect_uri},
      {"code_challenge", code_challenge(pending.code_verifier)},
      {"code_challenge_method", "S256"},
      {"state", pending.state},
      {"response_type", "code"},
      {"prompt", options.prompt.value_or("consent")},
      {"scope", join({scopes.begin(), scopes.end()})},
  };
  if (options.login_hint) query.emplace_back("login_hint", *options.login_hint);
  if (options.direct_sign_in)
    query.emplace_back("direct_sign_in", options.direct_sign_in->method + ":" + options.direct_sign_in->target);
  if (options.first_screen) query.emplace_back("first_screen", *options.first_screen);
  if (!options.identifiers.empty()) query.emplace_back("identifier", join(options.identifiers));
  for (const auto& [name, value] : options.extra_params) query.emplace_back(name, value);
  authorization->append_query(query);

  // The previous session is given up only here, after every step that could fail on the network or
  // on a bad URL. Saving before the URL is returned lets a callback that arrives after a restart
  // still find its Pending.
  inner.tokens = {};
  inner.pending = std::move(pending);
  if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
  return authorization->href();
}

Result<void> LogtoClient::handle_callback(std::string_view callback_url) {
  auto callback = absolute_url(std::string(callback_url));
  if (!callback) return std::unexpected(callback.error());
  std::lock_guard guard(lock_);
  auto& inner = inner_;
  // A callback delivered a second time ends here, because the first delivery used up the Pending.
  if (!inner.pending) return std::unexpected(LogtoError::of(ErrorKind::NoSession));
  auto redirect = absolute_url(inner.pending->redirect_uri);
  if (!redirect) return std::unexpected(redirect.error());
  // This refusal and the next leave the Pending in place, so a stray or foreign callback cannot
  // spoil the sign-in under way. A callback without a state compares unequal and is refused too.
  if (!same_redirect(*callback, *redirect)) return std::unexpected(LogtoError::of(ErrorKind::RedirectMismatch));
  if (first_value(*callback, "state") != inner.pending->state)
    return std::unexpected(LogtoError::of(ErrorKind::StateMismatch));

  // The callback belongs to this sign-in: whatever happens now, it is used up.
  const Pending pending = std::move(*inner.pending);
  // Moving from an optional leaves it engaged, so it has to be reset explicitly.
  inner.pending.reset();
  if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());

  // Looked at only after the state matched, so an error ends just the sign-in it answers.
  if (auto error = first_value(*callback, "error"))
    return std::unexpected(
        LogtoError::auth(std::move(*error), first_value(*callback, "error_description").value_or("")));
  auto code = first_value(*callback, "code");
  if (!code) return std::unexpected(LogtoError::of(ErrorKind::MissingCode));
  return exchange_code(inner, *code, pending);
}

Result<void> LogtoClient::exchange_code(Inner& inner, const std::string& code, const Pending& pending) {
  if (!inner.config) return std::unexpected(LogtoError::of(ErrorKind::NotConfigured));
  auto document = oidc(inner);
  if (!document) return std::unexpected(document.error());
  // Read before the request, so time spent on the network shortens the lifetime instead of
  // extending it: sent at 1000 with expires_in 3600, the token expires at 4600 even if the answer
  // came at 1005.
  const std::int64_t start = clock_();
  auto reply = transport_->post_form(document->token_endpoint, {{"client_id", inner.config->app_id},
                                                                {"code", code},
                                                                {"code_verifier", pending.code_verifier},
                                                                {"redirect_uri", pending.redirect_uri},
                                                                {"grant_type", "authorization_code"}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected(oauth_error(*reply));
  auto tokens = TokenResponse::read(reply->body);
  if (!tokens) return std::unexpected(LogtoError::network("令牌响应格式错误:" + tokens.error()));
  // Required because later refreshes compare against this token, and issued_here accepts no
  // session without it.
  if (!tokens->id_token) return std::unexpected(LogtoError::invalid_id_token("响应里没有 id_token"));
  if (auto valid = validate_id_token(inner, *document, *tokens->id_token); !valid)
    return std::unexpected(valid.error());
  // Without expires_in the expiry stays unset, and access_token then refreshes on each call rather
  // than guess a lifetime.
  inner.tokens = Tokens{std::move(tokens->id_token), std::move(tokens->refresh_token), std::move(tokens->access_token),
                        tokens->expires_in ? std::optional(add_saturating(start, *tokens->expires_in)) : std::nullopt};
  return persist(inner);
}

// The kind of error matters to access_token: a failed or unreadable fetch is a network error and
// keeps the session, while a document without jwks_uri makes the ID token invalid and ends it.
Result<KeySet> LogtoClient::fetch_keys(const OidcConfig& document) const {
  if (!document.jwks_uri) return std::unexpected(LogtoError::invalid_id_token("发现文档没有 jwks_uri,无法验证签名"));
  auto reply = transport_->get(*document.jwks_uri);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected(LogtoError::network("密钥集返回 " + std::to_string(reply->status)));
  auto keys = KeySet::read(reply->body);
  if (!keys) return std::unexpected(LogtoError::network("密钥集格式错误:" + keys.error()));
  return std::move(*keys);
}

Result<void> LogtoClient::verify_signature(Inner& inner, const OidcConfig& document, std::string_view id_token) const {
  // Remembered before the fetch below, so a set read in this very call is not fetched again when
  // it lacks the key.
  const bool cached = inner.keys.has_value();
  if (!cached) {
    auto keys = fetch_keys(document);
    if (!keys) return std::unexpected(keys.error());
    inner.keys = std::move(*keys);
  }
  auto check = inner.keys->check(id_token);
  if (check == SignatureCheck::UnknownKey && cached) {
    // The tenant may have rotated its keys since the set was read.
    auto keys = fetch_keys(document);
    // A failed second fetch leaves the older set in place for tokens signed with keys it does
    // hold.
    if (!keys) return std::unexpected(keys.error());
    inner.keys = std::move(*keys);
    check = inner.keys->check(id_token);
  }
  switch (check) {
    case SignatureCheck::Valid: return {};
    case SignatureCheck::Unsupported: return std::unexpected(LogtoError::invalid_id_token("不支持的签名算法"));
    case SignatureCheck::UnknownKey: return std::unexpected(LogtoError::invalid_id_token("kid 不在租户的密钥集中"));
    case SignatureCheck::Invalid: break;
  }
  return std::unexpected(LogtoError::invalid_id_token("签名无效"));
}

Result<json::Value> LogtoClient::validate_id_token(Inner& inner, const OidcConfig& document,
                                                   std::string_view id_token) const {
  // Checks that need only the token come first; the signature comes last because it may cost a
  // request for the keys.
  auto payload = parse_id_token(id_token);
  if (!payload) return std::unexpected(payload.error());
  const json::Value& claims = *payload;
  // A missing or non-text "iss" is none, which never equals the issuer, so it is refused here as
  // well.
  if (text_claim(claims, "iss") != document.issuer)
    return std::unexpected(LogtoError::invalid_id_token("iss 与租户不一致"));
  if (!audience_has(claims, inner.config->app_id))
    return std::unexpected(LogtoError::invalid_id_token("aud 不包含当前应用"));
  // A claim that does not read as a 64-bit integer is treated as missing.
  auto seconds = [&](const char* key) -> std::optional<std::int64_t> {
    const auto* value = claim(claims, key);
    if (!value) return std::nullopt;
    auto read = json::read<std::int64_t>(*value);
    return read ? std::optional(*read) : std::nullopt;
  };
  auto expiry = seconds("exp");
  // With exp 1000 and the leeway of 60, the token passes while the clock reads 1060 and is refused
  // at 1061.
  if (!expiry || add_saturating(*expiry, kExpiryLeewaySeconds) < clock_())
    return std::unexpected(LogtoError::invalid_id_token("已过期或缺少 exp"));
  // Only its presence is required; the value is not compared with the clock.
  if (!seconds("iat")) return std::unexpected(LogtoError::invalid_id_token("缺少 iat"));
  if (auto header = signed_header(id_token); !header) return std::unexpected(header.error());
  if (auto signed_ok = verify_signature(inner, document, id_token); !signed_ok)
    return std::unexpected(signed_ok.error());
  return std::move(*payload);
}

Result<std::string> LogtoClient::access_token() {
  std::lock_guard guard(lock_);
  auto& inner = inner_;
  const std::int64_t now = clock_();
  auto& tokens = inner.tokens;
  // With expiry 4600 and the margin of 30, the token is handed out up to 4569 and refreshed from
  // 4570 on. A token without a known expiry is not served from here.
  if (tokens.access_token && tokens.access_expires_at &&
      now < add_saturating(*tokens.access_expires_at, -kFreshnessMarginSeconds))
    return *tokens.access_token;
  if (!tokens.refresh_token) return std::unexpected(LogtoError::of(ErrorKind::NotAuthenticated));
  if (!inner.config) return std::unexpected(LogtoError::of(ErrorKind::NotConfigured));
  auto document = oidc(inner);
  if (!document) return std::unexpected(document.error());
  // Keeps a refresh token from being sent to an issuer that did not grant it; such a session is
  // dropped instead.
  if (!issued_here(tokens, document->issuer, *inner.config)) {
    tokens = {};
    if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
    return std::unexpected(LogtoError::of(ErrorKind::NotAuthenticated));
  }
  auto reply = transport_->post_form(
      document->token_endpoint,
      {{"client_id", inner.config->app_id}, {"refresh_token", *tokens.refresh_token}, {"grant_type", "refresh_token"}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    // 408 and 429 say "not now", not "this token is no good": keep it for the next try.
    const bool refused = reply->status >= 400 && reply->status <= 499 && reply->status != 408 && reply->status != 429;
    // A 400 or 401 ends the session below; 302, 408, 429 and 500 return here with the tokens
    // untouched.
    if (!refused) return std::unexpected(oauth_error(*reply));
    tokens = {};
    if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
    return std::unexpected(LogtoError::of(ErrorKind::NotAuthenticated));
  }
  auto renewed = TokenResponse::read(reply->body);
  if (!renewed) return std::unexpected(LogtoError::network("令牌响应格式错误:" + renewed.error()));
  if (renewed->id_token) {
    auto valid = validate_refreshed(inner, *document, tokens, *renewed->id_token);
    // A key set that cannot be had now refuses nothing: the tokens stay for the next try.
    if (!valid && valid.error().kind != ErrorKind::InvalidIdToken) return std::unexpected(valid.error());
    if (!valid) {
      // The identity is refused, and the session ends here: the tenant may have rotated
      // the refresh token in this very answer, so the kept one is as good as gone.
      // Nothing of the answer is kept but the token to revoke.
      Tokens ended = std::move(tokens);
      // If the answer brought a new refresh token, that one is revoked in place of the old.
      if (renewed->refresh_token) ended.refresh_token = std::move(renewed->refresh_token);
      tokens = {};
      // Saved before the revocation request, so the session is over locally even if the tenant
      // cannot be reached.
      if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
      log::warn(kClientLogTarget, "刷新后的身份被拒绝,登录已结束:{}", valid.error().message());
      revoke(inner, *document, ended);
      return std::unexpected(valid.error());
    }
  }
  // Copied rather than moved, as the same text is returned at the end.
  tokens.access_token = renewed->access_token;
  tokens.access_expires_at =
      renewed->expires_in ? std::optional(add_saturating(now, *renewed->expires_in)) : std::nullopt;
  // An answer may leave out the refresh or ID token; the one already held then stays in use.
  if (renewed->refresh_token) tokens.refresh_token = std::move(renewed->refresh_token);
  if (renewed->id_token) tokens.id_token = std::move(renewed->id_token);
  // On a failed save the caller gets the error, but the renewed tokens remain in memory and can
  // serve the next call.
  if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
  return std::move(renewed->access_token);
}

Result<void> LogtoClient::validate_refreshed(Inner& inner, const OidcConfig& document, const Tokens& first_tokens,
                                             std::string_view id_token) const {
  auto claims = validate_id_token(inner, document, id_token);
  if (!claims) return std::unexpected(claims.error());
  // Only decoded: the first token may well have expired by now, and just its identity claims are
  // needed.
  auto first = parse_id_token(first_tokens.id_token.value_or(""));
  auto sub = text_claim(*claims, "sub");
  if (!first || !sub || text_claim(*first, "sub") != sub)
    return std::unexpected(LogtoError::invalid_id_token("sub 与登录时不一致"));
  if (text_claim(*first, "iss") != text_claim(*claims, "iss"))
    return std::unexpected(LogtoError::invalid_id_token("iss 与登录时不一致"));
  // A nonce that is present but not text is refused rather than taken for absent; a token without
  // one passes.
  if (auto nonce = text_claim(*claims, "nonce");
      claim(*claims, "nonce") && (!nonce || text_claim(*first, "nonce") != nonce))
    return std::unexpected(LogtoError::invalid_id_token("nonce 与登录时不一致"));
  return {};
}

void LogtoClient::revoke(const Inner& inner, const OidcConfig& document, const Tokens& ended) const {
  if (!ended.refresh_token || !document.revocation_endpoint || !inner.config) return;
  auto revoked = transport_->post_form(*document.revocation_endpoint,
                                       {{"client_id", inner.config->app_id}, {"token", *ended.refresh_token}});
  // Only a failure to get an answer is logged; the status of an answer is not looked at.
  if (!revoked) log::warn(kClientLogTarget, "撤销 refresh token 失败(忽略):{}", revoked.error().code());
}

Result<json::Value> LogtoClient::id_token_claims() const {
  std::lock_guard guard(published_lock_);
  if (!published_id_token_) return std::unexpected(LogtoError::of(ErrorKind::NotAuthenticated));
  // Decoded without checking expiry or signature, so the claims stay available after the ID token
  // has expired.
  return parse_id_token(*published_id_token_);
}

// Tells whether an ID token is held, not whether it is still unexpired; it stays true until the
// session is ended.
bool LogtoClient::is_authenticated() const {
  std::lock_guard guard(published_lock_);
  return published_id_token_.has_value();
}

Result<std::optional<std::string>> LogtoClient::sign_out(const std::optional<std::string>& post_logout_redirect_uri) {
  std::lock_guard guard(lock_);
  auto& inner = inner_;
  // Kept aside because the refresh token is still needed for revocation after the local state has
  // been cleared.
  const Tokens signed_out = std::move(inner.tokens);
  inner.tokens = {};
  inner.pending.reset();
  // The local sign-out is saved before any request; if that fails, the tenant is not contacted.
  if (auto saved = persist(inner); !saved) return std::unexpected(saved.error());
  if (!inner.config) return std::optional<std::string>{};
  // The tenant's side is best effort: without its document there is nothing to revoke or open.
  auto document = oidc(inner);
  if (!document) return std::optional<std::string>{};
  if (issued_here(signed_out, document->issuer, *inner.config)) revoke(inner, *document, signed_out);
  if (!document->end_session_endpoint) return std::optional<std::string>{};
  auto end_session = absolute_url(*document->end_session_endpoint);
  // The user is already signed out locally at this point; the error concerns only the URL to open.
  if (!end_session) return std::unexpected(end_session.error());
  url::Pairs query{{"client_id", inner.config->app_id}};
  if (post_logout_redirect_uri) query.emplace_back("post_logout_redirect_uri", *post_logout_redirect_uri);
  end_session->append_query(query);
  return std::optional<std::string>{end_session->href()};
}

}  // namespace ostrel::logto
