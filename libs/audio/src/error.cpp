/*
 * Turns an audio error into two texts: a dotted code and a Chinese message. Both switch on the
 * same `kind`; `detail` reaches the message alone, and `reason` counts only for an unsupported
 * feature.
 */
#include "ostrel/audio/error.hpp"

namespace ostrel::audio {

AudioError AudioError::no_device(std::string_view id) {
  // An id of exactly the limit is echoed whole. Past this line the id is longer, so `id[cut]`
  // below starts at an existing byte.
  if (id.size() <= kEchoedIdBytes) return {Kind::NoDevice, std::string(id)};
  // cut on a character boundary: never half of a UTF-8 sequence
  std::size_t cut = kEchoedIdBytes;
  while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  return {Kind::NoDevice, std::string(id.substr(0, cut)) + "…"};
}

std::string AudioError::code() const {
  switch (kind) {
    case Kind::NoDevice: return "audio.no_device";
    case Kind::Unsupported:
      // the code spells the first reason "macos", unlike its JSON text
      return reason == UnsupportedReason::MacOsTooOld ? "audio.unsupported.macos_too_old"
                                                      : "audio.unsupported." + std::string(to_text(reason));
    case Kind::Device: return "audio.device";
    case Kind::NoData: return "audio.no_data";
    case Kind::Io: return "audio.io";
    case Kind::ServerUnavailable: return "audio.server_unavailable";
    // Leaves the switch for the return below it, which also answers for a value outside the enum.
    case Kind::InvalidState: break;
  }
  return "audio.invalid_state";
}

std::string AudioError::message() const {
  switch (kind) {
    case Kind::NoDevice: return "找不到音频设备:" + detail;
    case Kind::Unsupported: return "当前环境不支持该功能:" + std::string(debug_name(reason));
    case Kind::Device: return "音频设备错误:" + detail;
    case Kind::NoData: return "设备已打开但没有收到任何音频数据(可能没有麦克风权限,或设备被其他程序独占)";
    case Kind::Io: return "文件读写失败:" + detail;
    case Kind::ServerUnavailable: return "音频服务器不可用:" + detail;
    case Kind::InvalidState: break;
  }
  return "状态不允许该操作:" + detail;
}

}  // namespace ostrel::audio
