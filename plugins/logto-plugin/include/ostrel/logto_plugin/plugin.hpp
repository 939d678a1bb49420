// The sign-in plugin "logto": the only door between the web application and the
// sign-in client. It keeps the one client of the run (`LogtoState`), answers the seven
// commands with a JSON value or an {code, message} error, and opens the authorization
// and end-session pages in the user's default browser through the URL opener the
// application supplies. Nothing here sees the window toolkit.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/logto/client.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::logto_plugin {

inline constexpr std::string_view kPluginName = "logto";
inline constexpr std::string_view kLogTarget = "logto_plugin";

// Hands a URL to the desktop's default program for it; the error is the opener's text.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

struct LogtoState {
  LogtoState(std::shared_ptr<logto::LogtoClient> client, UrlOpener opener)
      : client(std::move(client)), opener(std::move(opener)) {}
  std::shared_ptr<logto::LogtoClient> client;
  UrlOpener opener;

  // The endpoint of the last successful "configure" of the run, empty before: the
  // window asks it, without waiting for the client, whether a page may open as a popup.
  std::string tenant() const;
  void set_tenant(std::string endpoint);

 private:
  mutable std::mutex tenant_lock_;
  std::string tenant_;
};

// What `init` makes of the User-Agent: the plugin before its setup.
struct Plugin {
  std::string user_agent;
  logto::TransportOptions transport{};

  // The client over the token file "auth/logto.json" of the data folder (nothing is
  // created on disk yet) and the transport; the error is the text start-up reports.
  std::expected<std::shared_ptr<LogtoState>, std::string> setup(const std::filesystem::path& data_dir,
                                                                UrlOpener opener) const;
};

Plugin init(std::string user_agent);

std::filesystem::path token_file(const std::filesystem::path& data_dir);

logto::ErrorPayload to_payload(logto::LogtoError error);

// Only "https://" and "http://" URLs, compared as bytes, reach the opener.
std::expected<void, logto::ErrorPayload> open_in_browser(const UrlOpener& opener, const std::string& url);

// The commands' bodies, after their arguments were read.
using Answer = std::expected<json::Value, logto::ErrorPayload>;
Answer configure(LogtoState& state, logto::LogtoConfig config);
Answer sign_in(LogtoState& state, const logto::SignInOptions& options);
Answer handle_callback(LogtoState& state, const std::string& url);
Answer get_access_token(LogtoState& state);
Answer get_id_token_claims(LogtoState& state);
Answer is_authenticated(LogtoState& state);
Answer sign_out(LogtoState& state, const std::optional<std::string>& post_logout_redirect_uri);

}  // namespace ostrel::logto_plugin
