/*
 * Checks how the arguments for starting a recording are read from JSON, which defaults fill the
 * gaps, and which tracks and permissions follow from them. Most tests are tables: each entry's
 * text is parsed, read into its type, and compared with the expected fields or the expected
 * refusal. Arguments may come as an object with named fields or as an array in field order, and
 * the two forms have different rules for what may be left out.
 */
#include "ostrel/recorder/permissions.hpp"
#include "ostrel/recorder/start_args.hpp"

#include <gtest/gtest.h>

namespace ostrel::recorder {
namespace {

using json::Value;

// Mixes both forms on purpose: `mic` is an object without `noiseSuppression`, which may be absent,
// and `system` is an array in field order, where "high" is that same setting.
const char* kProcessing = R"({"mic":{"echoCancel":false,"autoGain":false,"highPass":true},)"
                          R"("system":[false,"high",false,false],"echoDelayHintMs":0})";

// Only `mode` is required in an object; an absent field and a JSON null both give the default, and
// unknown fields are ignored. An empty device id is kept as an empty string and does not turn into
// none. The transcriber "null" in quotes names a real kind, while a bare null means no
// transcriber.
TEST(StartArgs, ReadsObjectsAndArraysWithTheirDefaults) {
  struct Case {
    std::string json;
    audio::RecordingMode mode;
    std::optional<std::string> mic;
    std::optional<std::string> output;
    bool default_processing;
    std::optional<transcribe::TranscriberKind> transcriber;
  } cases[] = {
      {R"({"mode":"both"})", audio::RecordingMode::Both, {}, {}, true, {}},
      {R"({"mode":"both","processing":null,"transcriber":null})", audio::RecordingMode::Both, {}, {}, true, {}},
      {R"({"mode":"mic","extra":1})", audio::RecordingMode::Mic, {}, {}, true, {}},
      {R"(["system",null,null,null,null])", audio::RecordingMode::System, {}, {}, true, {}},
      {R"({"mode":"mic","micDeviceId":"","outputDeviceId":"spk","transcriber":"null"})", audio::RecordingMode::Mic, "",
       "spk", true, transcribe::TranscriberKind::Null},
      {std::string(R"(["both","m","o",)") + kProcessing + R"(,{"online_realtime":null}])", audio::RecordingMode::Both,
       "m", "o", false, transcribe::TranscriberKind::OnlineRealtime},
  };
  for (const auto& c : cases) {
    // Names the failing entry in the output, as all entries share the same assertions.
    SCOPED_TRACE(c.json);
    auto args = json::read<StartArgs>(Value::parse(c.json));
    ASSERT_TRUE(args.has_value()) << args.error().message;
    EXPECT_EQ(args->mode, c.mode);
    EXPECT_EQ(args->mic_device_id, c.mic);
    EXPECT_EQ(args->output_device_id, c.output);
    EXPECT_EQ(args->transcriber, c.transcriber);
    auto expected =
        c.default_processing ? default_processing() : *json::read<audio::ProcessingOptions>(Value::parse(kProcessing));
    // Compared as JSON, so every processing setting it writes is covered by one check.
    EXPECT_EQ(args->processing.to_json(), expected.to_json());
  }
}

TEST(StartArgs, DefaultProcessingCleansOnlyTheMicrophone) {
  EXPECT_EQ(default_processing().to_json().dump(),
            R"({"mic":{"echoCancel":true,"noiseSuppression":"moderate","autoGain":true,"highPass":true},)"
            R"("system":{"echoCancel":false,"noiseSuppression":null,"autoGain":false,"highPass":false},)"
            R"("echoDelayHintMs":60})");
}

// Mode names must match in case, so "Both" is refused. The long entry lacks `echoDelayHintMs`,
// which has no default once `processing` is given. An array needs exactly five elements, with null
// for each default, so one or six are refused although an object may hold `mode` alone.
TEST(StartArgs, RefusesWhatCannotBeRead) {
  struct Case {
    std::string json;
    std::string message;  // empty: any refusal
  } cases[] = {
      {R"({"micDeviceId":"m","transcriber":"null"})", "missing field `mode`"},
      {R"({"mode":"Both"})", ""},
      {R"({"mode":""})", ""},
      {R"({"mode":null})", ""},
      {R"({"mode":"mic","transcriber":"cloud"})", ""},
      {R"({"mode":"mic","micDeviceId":3})", ""},
      {R"({"mode":"mic","processing":{"mic":{"echoCancel":true,"autoGain":true,"highPass":true},)"
       R"("system":{"echoCancel":false,"autoGain":false,"highPass":false}}})",
       ""},
      {R"(["system"])", "invalid length 1, expected struct StartArgs with 5 elements"},
      {R"(["system",null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("mic")", ""},
      {"7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto args = json::read<StartArgs>(Value::parse(c.json));
    ASSERT_FALSE(args.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(args.error().message, c.message);
    }
  }
}

// With both sources the microphone comes first, and callers that pair tracks by position depend on
// that order. System mode has no microphone track in front.
TEST(StartArgs, TranscriberTracksFollowTheMode) {
  auto both = transcriber_tracks(audio::RecordingMode::Both);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].source, audio::SourceKind::Mic);
  EXPECT_EQ(both[1].source, audio::SourceKind::System);
  EXPECT_EQ(both[1].sample_rate, 16000u);
  EXPECT_EQ(transcriber_tracks(audio::RecordingMode::System).front().source, audio::SourceKind::System);
}

// A kind may be written as a plain string or as an object with the name as its key and null as its
// value; any other value under the key is refused. Opening the settings fails even though the
// permission is granted.
TEST(Permissions, EverythingIsGrantedAndNothingCanBeOpened) {
  for (const char* text : {R"("microphone")", R"("system_audio")", R"({"microphone":null})"}) {
    auto kind = json::read<PermissionKind>(Value::parse(text));
    ASSERT_TRUE(kind.has_value()) << text;
    EXPECT_EQ(to_json(permission_status(*kind)), "granted");
    EXPECT_EQ(to_json(permission_request(*kind)), "granted");
    auto open = permission_open_settings(*kind);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().code, "audio.unsupported.not_implemented");
    EXPECT_EQ(open.error().message, "当前环境不支持该功能:NotImplemented");
  }
  for (const char* text : {R"("camera")", "1", "null", R"({"microphone":1})"})
    EXPECT_FALSE(json::read<PermissionKind>(Value::parse(text)).has_value()) << text;
}

}  // namespace
}  // namespace ostrel::recorder
