/*
 * Pins down the texts that audio errors, recording modes and processing options take outside the
 * C++ types: error codes, user messages and JSON. Errors are checked through to_command_error,
 * modes in both directions, and options mainly on reading, where objects and positional arrays are
 * both accepted. A changed spelling here changes what a reader of those texts has to match.
 */
#include "ostrel/audio/error.hpp"
#include "ostrel/audio/processing.hpp"

#include <gtest/gtest.h>

namespace ostrel::audio {
namespace {

TEST(AudioError, CodesAndDisplayTexts) {
  struct Case {
    AudioError error;
    std::string code;
    std::string message;
  };
  // The two long ids pin the cut at 200 bytes. After 199 letters the three-byte "麦" would cross
  // that limit, so it is dropped whole and "…" follows the 199 letters; an id of exactly 200 bytes
  // stays as it is.
  const Case cases[] = {
      {AudioError::no_device("hw:9"), "audio.no_device", "找不到音频设备:hw:9"},
      {AudioError::unsupported(UnsupportedReason::NotImplemented), "audio.unsupported.not_implemented",
       "当前环境不支持该功能:NotImplemented"},
      {AudioError::unsupported(UnsupportedReason::NoLoopbackSource), "audio.unsupported.no_loopback_source",
       "当前环境不支持该功能:NoLoopbackSource"},
      {AudioError::unsupported(UnsupportedReason::MacOsTooOld), "audio.unsupported.macos_too_old",
       "当前环境不支持该功能:MacOsTooOld"},
      {AudioError::device("x"), "audio.device", "音频设备错误:x"},
      {AudioError::no_data(), "audio.no_data",
       "设备已打开但没有收到任何音频数据(可能没有麦克风权限,或设备被其他程序独占)"},
      {AudioError::io(IoError{28, "No space left on device (os error 28)"}), "audio.io",
       "文件读写失败:No space left on device (os error 28)"},
      {AudioError::invalid_state("会话已结束"), "audio.invalid_state", "状态不允许该操作:会话已结束"},
      {AudioError::server_unavailable("音频服务器无响应"), "audio.server_unavailable",
       "音频服务器不可用:音频服务器无响应"},
      // an id from outside is echoed cut, never in half a character
      {AudioError::no_device(std::string(199, 'a') + "麦" + std::string(100'000, 'b')), "audio.no_device",
       "找不到音频设备:" + std::string(199, 'a') + "…"},
      {AudioError::no_device(std::string(200, 'a')), "audio.no_device", "找不到音频设备:" + std::string(200, 'a')},
  };
  for (const auto& c : cases) {
    auto command = c.error.to_command_error();
    EXPECT_EQ(command.code, c.code);
    EXPECT_EQ(command.message, c.message);
  }
  // The JSON form is mac_os_too_old while the error code above ends in macos_too_old, so neither
  // can be derived from the other.
  EXPECT_EQ(to_json(std::optional(UnsupportedReason::MacOsTooOld)).dump(), "\"mac_os_too_old\"");
  EXPECT_EQ(to_json(std::optional(UnsupportedReason::ServerUnavailable)).dump(), "\"server_unavailable\"");
  EXPECT_TRUE(to_json(std::optional<UnsupportedReason>{}).is_null());
}

TEST(RecordingMode, OnlyExactLowerCaseTexts) {
  for (auto [text, mode] :
       {std::pair{"mic", RecordingMode::Mic}, {"system", RecordingMode::System}, {"both", RecordingMode::Both}}) {
    auto r = json::read<RecordingMode>(json::Value(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, mode);
    EXPECT_EQ(to_json(mode), json::Value(text));
  }
  // The message must list the accepted words, so a caller can correct the value from the error
  // alone.
  for (const char* bad : {"Both", "MIC", ""}) {
    auto r = json::read<RecordingMode>(json::Value(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("`mic`, `system` or `both`"), std::string::npos) << r.error().message;
  }
  // Null is a successful read of an empty optional: the outer result holds a value and the inner
  // one does not.
  auto optional = json::read<std::optional<RecordingMode>>(json::Value(nullptr));
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());
}

TEST(ProcessingOptions, ReadsObjectsAndArrays) {
  // Dereferences parse_strict unchecked, so each text must be valid JSON; a failure then comes
  // from the options' own rules.
  auto parse = [](const char* text) { return json::read<ProcessingOptions>(*json::parse_strict(text)); };
  // Array positions follow the object's key order: echoCancel, noiseSuppression, autoGain,
  // highPass. So [false,null,false,true] sets only highPass. The unknown key "extra" is ignored.
  auto full = parse(R"({"mic":{"echoCancel":true,"noiseSuppression":"very_high","autoGain":true,"highPass":false},
                        "system":[false,null,false,true],"echoDelayHintMs":-20,"extra":1})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->mic.noise_suppression, NoiseLevel::VeryHigh);
  EXPECT_FALSE(full->system.noise_suppression);
  EXPECT_TRUE(full->system.high_pass);
  EXPECT_EQ(full->echo_delay_hint_ms, -20);
  EXPECT_EQ(full->mic.to_json().dump(),
            R"({"echoCancel":true,"noiseSuppression":"very_high","autoGain":true,"highPass":false})");

  // The outer value can be an array too, in the order mic, system, echoDelayHintMs. Only
  // noiseSuppression is left out of the object, and that reads as no suppression, the same as
  // null.
  auto missing_noise = parse(R"([{"echoCancel":false,"autoGain":false,"highPass":false},
                                 [false,null,false,false],0])");
  ASSERT_TRUE(missing_noise) << missing_noise.error().message;
  EXPECT_FALSE(missing_noise->mic.noise_suppression);

  // In turn: no echoDelayHintMs, a level spelled veryHigh instead of very_high, a track array of
  // three, an outer array without the delay, and the number 1 where a boolean is needed. The last
  // also lacks noiseSuppression, but the case above shows that this alone is accepted.
  const char* rejected[] = {
      R"({"mic":[false,null,false,false],"system":[false,null,false,false]})",
      R"({"mic":[false,"veryHigh",false,false],"system":[false,null,false,false],"echoDelayHintMs":0})",
      R"({"mic":[false,null,false],"system":[false,null,false,false],"echoDelayHintMs":0})",
      R"([[false,null,false,false],[false,null,false,false]])",
      R"({"mic":{"echoCancel":1,"autoGain":false,"highPass":false},"system":[false,null,false,false],"echoDelayHintMs":0})",
  };
  for (const char* text : rejected) EXPECT_FALSE(parse(text)) << text;
}

}  // namespace
}  // namespace ostrel::audio
