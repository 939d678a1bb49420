// ALSA as the device layer when there is no sound server: what it offers, and that it
// never opens a PCM that would go through the server.
#include "ostrel/audio/device_layer.hpp"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ostrel::audio::device {
namespace {

namespace stdfs = std::filesystem;

// A home with its own ALSA configuration and no sound server anywhere.
class NoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = stdfs::temp_directory_path() / ("ostrel-alsa-" + std::to_string(::getpid()));
    // ALSA keeps the configuration it read for the whole process: each test reads its own
    snd_config_update_free_global();
    stdfs::create_directories(home_);
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (home_ / "no-server").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    stdfs::remove_all(home_);
  }
  void configure(const std::string& asoundrc) { std::ofstream(home_ / ".asoundrc") << asoundrc; }

  stdfs::path home_;
  std::string saved_home_;
};

TEST_F(NoServer, OffersDefaultAndHardwareButNoPluginAndNothingThroughTheServer) {
  configure(R"(pcm.filemic { type file; slave.pcm "null"; file "/dev/null"; infile "/dev/null"; format "raw" }
pcm.viaserver { type plug; slave.pcm "pulse" }
)");
  auto host = default_host();
  ASSERT_EQ(host->kind(), HostKind::Alsa);
  auto list = host->list();
  ASSERT_TRUE(list) << list.error();
  bool has_default = false;
  for (const auto& d : list->devices) {
    has_default = has_default || d.id == "default";
    EXPECT_TRUE(d.id == "default" || d.id.starts_with("hw:CARD=")) << d.id;
  }
  EXPECT_TRUE(has_default);
  EXPECT_EQ(list->default_input, "default");

  // the configuration's own PCMs that go through the server are refused before any
  // open, which would wait on that server
  for (const char* id : {"pulse", "viaserver"}) {
    Device d;
    d.id = id;
    d.input = true;
    EXPECT_FALSE(host->default_input_config(d)) << id;
    EXPECT_FALSE(host->build_input(d, {2, 48000, std::nullopt, SampleFormat::F32, false}, {}, {})) << id;
  }
}

TEST_F(NoServer, ADefaultThatGoesThroughTheServerIsNotOffered) {
  configure("pcm.!default { type pulse }\n");
  auto list = alsa_host()->list();
  ASSERT_TRUE(list) << list.error();
  for (const auto& d : list->devices) EXPECT_NE(d.id, "default");
  EXPECT_FALSE(list->default_input);
}

}  // namespace
}  // namespace ostrel::audio::device
