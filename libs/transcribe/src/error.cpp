/*
 * Turns an error's kind into a stable dotted code for programs and a Chinese text for display;
 * to_command_error joins the two.
 */
#include "ostrel/transcribe/error.hpp"

namespace ostrel::transcribe {

std::string TranscribeError::code() const {
  switch (kind) {
    case Kind::NotImplemented: return "transcribe.not_implemented";
    case Kind::InvalidState: return "transcribe.invalid_state";
    case Kind::Connection: return "transcribe.connection";
    case Kind::Cancelled: return "transcribe.cancelled";
    case Kind::Io: break;
  }
  return "transcribe.io";
}

std::string TranscribeError::message() const {
  switch (kind) {
    // A detail of "x" gives the fixed text, a colon, then "x".
    case Kind::NotImplemented: return "该转写方式尚未实现:" + detail;
    case Kind::InvalidState: return "转写器状态不允许该操作:" + detail;
    case Kind::Connection: return "连接失败:" + detail;
    // Leaves detail out, since cancelled() fills none.
    case Kind::Cancelled: return "已取消";
    case Kind::Io: break;
  }
  return "文件读写失败:" + detail;
}

}  // namespace ostrel::transcribe
