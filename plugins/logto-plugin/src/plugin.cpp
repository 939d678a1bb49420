/*
 * Turns what the sign-in client returns into command answers: a JSON value, or a code with a
 * message. `init` and then `setup` build the `LogtoState` that the command bodies share. Sign-in
 * and sign-out pass the URL the client gives them to `open_in_browser`, the one place that calls
 * the opener. The tenant has a lock of its own, so reading it does not touch the client.
 */
#include "ostrel/logto_plugin/plugin.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"

namespace ostrel::logto_plugin {
namespace {

using logto::ErrorPayload;

Answer failure(logto::LogtoError error) { return std::unexpected(to_payload(std::move(error))); }

}  // namespace

Plugin init(std::string user_agent) { return Plugin{std::move(user_agent)}; }

std::filesystem::path token_file(const std::filesystem::path& data_dir) { return data_dir / "auth" / "logto.json"; }

std::expected<std::shared_ptr<LogtoState>, std::string> Plugin::setup(const std::filesystem::path& data_dir,
                                                                      UrlOpener opener) const {
  auto http = logto::HttpClientTransport::create(user_agent, transport);
  // A user agent with a line break in it, for example, ends here as text.
  if (!http) return std::unexpected(http.error().message());
  auto store = std::make_shared<logto::FileStore>(token_file(data_dir));
  return std::make_shared<LogtoState>(std::make_shared<logto::LogtoClient>(*http, store), std::move(opener));
}

ErrorPayload to_payload(logto::LogtoError error) { return ErrorPayload::from(error); }

std::expected<void, ErrorPayload> open_in_browser(const UrlOpener& opener, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(ErrorPayload{"invalid_url", "只能用浏览器打开 http(s) 地址"});
  // The query of an authorization URL carries the state and the PKCE challenge.
  if (auto opened = opener(url); !opened)
    return std::unexpected(ErrorPayload{"open_browser_failed", url::redact_in(opened.error(), url)});
  return {};
}

std::string LogtoState::tenant() const {
  std::lock_guard guard(tenant_lock_);
  return tenant_;
}

void LogtoState::set_tenant(std::string endpoint) {
  std::lock_guard guard(tenant_lock_);
  tenant_ = std::move(endpoint);
}

Answer configure(LogtoState& state, logto::LogtoConfig config) {
  // Read before the move below empties `config`.
  auto endpoint = logto::normalize_endpoint(config.endpoint);
  if (auto r = state.client->configure(std::move(config)); !r) return failure(r.error());
  // Comes after the client accepted the configuration, so a refused one leaves the previous tenant
  // in place.
  state.set_tenant(std::move(endpoint));
  return json::Value();
}

Answer sign_in(LogtoState& state, const logto::SignInOptions& options) {
  auto href = state.client->sign_in(options);
  if (!href) return failure(href.error());
  log::info(kLogTarget, "打开系统浏览器进行登录");
  // The pending sign-in is already saved at this point; a browser that does not open fails the
  // command but does not undo it.
  if (auto opened = open_in_browser(state.opener, *href); !opened) return std::unexpected(opened.error());
  return json::Value();
}

Answer handle_callback(LogtoState& state, const std::string& url) {
  if (auto r = state.client->handle_callback(url); !r) {
    // Logs the error's code and not the URL, whose query carries the authorization code and the
    // state.
    log::warn(kLogTarget, "登录回调处理失败:{}", r.error().code());
    return failure(r.error());
  }
  log::info(kLogTarget, "登录回调处理成功");
  return json::Value();
}

Answer get_access_token(LogtoState& state) {
  auto token = state.client->access_token();
  if (!token) return failure(token.error());
  return json::Value(std::move(*token));
}

Answer get_id_token_claims(LogtoState& state) {
  auto claims = state.client->id_token_claims();
  if (!claims) return failure(claims.error());
  return std::move(*claims);
}

Answer is_authenticated(LogtoState& state) { return json::Value(state.client->is_authenticated()); }

Answer sign_out(LogtoState& state, const std::optional<std::string>& post_logout_redirect_uri) {
  auto end_session = state.client->sign_out(post_logout_redirect_uri);
  if (!end_session) return failure(end_session.error());
  // An empty optional is a success without a page, as when nothing was ever configured.
  if (*end_session) {
    // The client has signed out by now, so a page that fails to open costs a warning and the
    // answer stays null.
    if (auto opened = open_in_browser(state.opener, **end_session); !opened)
      log::warn(kLogTarget, "打开结束会话页面失败:{}", opened.error().message);
  }
  return json::Value();
}

}  // namespace ostrel::logto_plugin
