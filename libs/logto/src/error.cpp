/*
 * Gives each error kind a fixed code for programs and a Chinese text for people, and packs such a
 * pair into a JSON object. Both texts are chosen by the kind alone; the other members only fill in
 * details for the kinds that carry them.
 */
#include "ostrel/logto/error.hpp"

namespace ostrel::logto {

std::string_view LogtoError::code() const {
  switch (kind) {
    case ErrorKind::NotConfigured: return "not_configured";
    case ErrorKind::NoSession: return "no_session";
    case ErrorKind::RedirectMismatch: return "redirect_mismatch";
    case ErrorKind::StateMismatch: return "state_mismatch";
    case ErrorKind::AuthError: return "auth_error";
    case ErrorKind::MissingCode: return "missing_code";
    case ErrorKind::TokenExchangeFailed: return "token_exchange_failed";
    case ErrorKind::InvalidIdToken: return "invalid_id_token";
    case ErrorKind::NotAuthenticated: return "not_authenticated";
    case ErrorKind::Network: return "network";
    case ErrorKind::Storage: return "storage";
    case ErrorKind::InvalidUrl: return "invalid_url";
  }
  // The switch has no default, so compilers that warn about unhandled enumerators can point out a
  // new kind; this line covers values outside the cases.
  return "unknown";
}

std::string LogtoError::message() const {
  switch (kind) {
    case ErrorKind::NotConfigured: return "Logto 尚未配置";
    case ErrorKind::NoSession: return "没有进行中的登录会话";
    case ErrorKind::RedirectMismatch: return "回调地址与登录会话不一致";
    case ErrorKind::StateMismatch: return "回调 state 不匹配";
    case ErrorKind::AuthError: return "授权失败:" + error + " " + error_description;
    case ErrorKind::MissingCode: return "回调缺少授权码";
    case ErrorKind::TokenExchangeFailed:
      // The HTTP status comes first, then the server's two texts: status 400 with error
      // "invalid_grant" starts "令牌请求失败(400):invalid_grant".
      return "令牌请求失败(" + std::to_string(status) + "):" + error + " " + error_description;
    case ErrorKind::InvalidIdToken: return "ID Token 无效:" + detail;
    case ErrorKind::NotAuthenticated: return "未登录";
    case ErrorKind::Network: return "网络错误:" + detail;
    case ErrorKind::Storage: return "存储错误:" + detail;
    case ErrorKind::InvalidUrl: return "URL 无效:" + detail;
  }
  return detail;
}

json::Value ErrorPayload::to_json() const {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["message"] = message;
  return v;
}

}  // namespace ostrel::logto
