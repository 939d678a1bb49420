/*
 * Turns a MediaError into a code for programs and a Chinese sentence for people, both chosen by
 * its kind. The detail in text is appended for some kinds and left out for others, such as a
 * cancellation or a checksum mismatch.
 */
#include "ostrel/media/error.hpp"

namespace ostrel::media {

std::string_view MediaError::code() const {
  switch (kind) {
    case Kind::NotInstalled: return "media.not_installed";
    case Kind::UnsupportedPlatform: return "media.unsupported_platform";
    case Kind::Download: return "media.download";
    case Kind::ChecksumMismatch: return "media.checksum_mismatch";
    case Kind::Install: return "media.install";
    case Kind::Run: return "media.run";
    case Kind::DecodeFailed: return "media.decode_failed";
    case Kind::Cancelled: return "media.cancelled";
    case Kind::Io: return "media.io";
  }
  // Reached only by a value outside the listed kinds. With no default case, compilers can warn
  // when a new kind is missing.
  return "media.run";
}

std::string MediaError::message() const {
  switch (kind) {
    case Kind::NotInstalled: return "没有可用的 ffmpeg";
    case Kind::UnsupportedPlatform: return "当前平台没有可下载的 ffmpeg 构建:" + text;
    case Kind::Download: return "下载失败:" + text;
    case Kind::ChecksumMismatch: return "校验失败:下载文件的 SHA256 与清单不一致";
    case Kind::Install: return "安装失败:" + text;
    case Kind::Run: return "ffmpeg 执行失败:" + text;
    case Kind::DecodeFailed: return "无法解码音频:" + text;
    case Kind::Cancelled: return "已取消";
    case Kind::Io: return "文件读写失败:" + text;
  }
  return text;
}

}  // namespace ostrel::media
