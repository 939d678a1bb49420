// A client installed under a prefix whose package lacks the decoder module: the decoder
// fails with the loader's reason for the prefix's path, and nothing is opened from the
// build folder, whose modules are only for the programs that run from it.
#include "script_run.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

TEST(InstalledModule, AMissingPackagedDecoderFailsTheImportAndNoBuildModuleIsOpened) {
  TempDir prefix;
  stdfs::create_directories(prefix.path / "bin");
  stdfs::create_directories(prefix.path / "lib" / "ostrel-client" / "modules");
  const auto program = prefix.path / "bin" / "ostrel-client";
  stdfs::copy_file(kE2eApp, program);
  const auto tone = prefix.path / "tone.flac";
  ostrel::testing::run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=2", tone.string()});
  ASSERT_TRUE(stdfs::exists(tone));

  Display display;
  AppOptions options;
  options.display = &display;
  options.config =
      json::Value{
          {"mode", "script"},
          {"steps", json::Value::array({script_step("import", "media_import_file", {{"path", tone.string()}})})}}
          .dump();
  AppProcess app(program, options);
  // The machine's own ffmpeg takes over the import; the decoder's failure is logged first.
  ASSERT_TRUE(app.wait_for_report("import", 120s)) << app.log_text();
  auto fallback = app.wait_for_log("内置解码失败", 10s);
  ASSERT_TRUE(fallback) << app.log_text();
  EXPECT_NE(fallback->find("内置解码器无法加载:" +
                           (prefix.path / "lib" / "ostrel-client" / "modules" / "ostrel-decoder.so").string()),
            std::string::npos)
      << *fallback;
  const auto maps = fs::read_file("/proc/" + std::to_string(app.pid()) + "/maps").value_or("");
  EXPECT_EQ(maps.find("ostrel-decoder.so"), std::string::npos) << "a build folder's module was opened";
  EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::e2e
