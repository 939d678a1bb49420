// The start arguments the controller builds from "recording.defaults" in a real store.
#include "shell/controller.hpp"

#include "ostrel/recorder/start_args.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace ostrel::app {
namespace {

// A real store in its own folder, removed again at the end of each case so that no setting reaches
// the next. The folder name holds only the process id, so one process may have just one of these
// alive at a time.
class TempStore {
 public:
  TempStore() {
    dir_ = std::filesystem::temp_directory_path() / ("shell-controller-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    store_ = std::move(*store::Store::open(dir_ / "ostrel.db"));
  }
  // Runs before store_ is released, so the folder is removed while the store is still held.
  ~TempStore() { std::filesystem::remove_all(dir_); }
  store::Store& operator*() { return *store_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<store::Store> store_;
};

TEST(ShellController, DefaultStartArgumentsComeFromTheStoredDefaults) {
  // Two fields are set by hand, written into a stored value as JSON and expected back unchanged.
  audio::ProcessingOptions quiet;
  quiet.echo_delay_hint_ms = 120;
  quiet.mic.echo_cancel = false;
  const std::string quiet_json = quiet.to_json().dump();
  const auto built_in = recorder::default_processing().to_json();
  // Each row gives the stored text, whether system audio is available, and the expected arguments.
  // Without system audio the mode becomes Mic, even when "system" is stored. A value that can't be
  // read is dropped as a whole: with "processing":{"mic":5} the valid mode and device m3 are lost
  // too, and the mode is Both.
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool system_audio;
    audio::RecordingMode mode;
    std::optional<std::string> mic, output;
    json::Value processing;
  } cases[] = {
      {"nothing stored", std::nullopt, true, audio::RecordingMode::Both, {}, {}, built_in},
      {"nothing stored, no system audio", std::nullopt, false, audio::RecordingMode::Mic, {}, {}, built_in},
      {"system only, no system audio", R"({"mode":"system"})", false, audio::RecordingMode::Mic, {}, {}, built_in},
      {"an unknown mode voids the devices too",
       R"({"mode":"loud","micDeviceId":"m1"})",
       true,
       audio::RecordingMode::Both,
       {},
       {},
       built_in},
      {"everything stored",
       R"({"mode":"system","micDeviceId":"m1","outputDeviceId":"o1","processing":)" + quiet_json + "}", true,
       audio::RecordingMode::System, "m1", "o1", quiet.to_json()},
      {"the array form", R"(["mic","m2",null,null])", true, audio::RecordingMode::Mic, "m2", {}, built_in},
      {"unreadable processing voids the value",
       R"({"mode":"mic","micDeviceId":"m3","processing":{"mic":5}})",
       true,
       audio::RecordingMode::Both,
       {},
       {},
       built_in},
  };
  for (const auto& c : cases) {
    TempStore store;
    // With nullopt the setting is never written, which tests a missing value rather than an empty
    // one.
    if (c.stored) {
      ASSERT_TRUE((*store).set_setting_text("recording.defaults", *c.stored)) << c.name;
    }
    const auto args = shell::controller::default_start_args(*store, c.system_audio);
    EXPECT_EQ(args.mode, c.mode) << c.name;
    EXPECT_EQ(args.mic_device_id, c.mic) << c.name;
    EXPECT_EQ(args.output_device_id, c.output) << c.name;
    // Compared in JSON form, which covers all the fields that to_json writes.
    EXPECT_EQ(args.processing.to_json(), c.processing) << c.name;
    // No stored value in these cases sets a transcriber.
    EXPECT_FALSE(args.transcriber) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::app
