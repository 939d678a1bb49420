/*
 * Gives each offline error kind its code and message. A stale session and a stale owner share one
 * code and differ only in the message.
 */
#include "ostrel/offline/error.hpp"

namespace ostrel::offline {

std::string OfflineError::code() const {
  switch (kind) {
    case Kind::NoUser: return "offline.no_user";
    case Kind::StaleSession:
    case Kind::StaleOwner: return "offline.stale_session";
    case Kind::BadUserId: return "offline.bad_user_id";
  }
  // Reached for a value that no case names.
  return "offline.no_user";
}

std::string OfflineError::message() const {
  switch (kind) {
    case Kind::NoUser: return "尚未登录,离线副本不可用";
    case Kind::StaleSession: return "离线会话已切换";
    case Kind::StaleOwner: return "离线账号已切换";
    case Kind::BadUserId: return "用户 ID 含非法字符";
  }
  return {};
}

}  // namespace ostrel::offline
