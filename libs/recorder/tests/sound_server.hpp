// One private PulseAudio server with a talking microphone for a whole suite.
#pragma once

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::recorder::testing {

class WithSoundServer : public ::testing::Test {
 protected:
  // A fatal failure here would only skip the suite's tests; each test fails instead.
  static void SetUpTestSuite() {
    auto s = audio::testing::sine_mic_server();
    if (s) server_ = new audio::testing::PulseServer(std::move(*s));
    else setup_error_ = s.error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_) << "no sound server: " << setup_error_; }

  static inline audio::testing::PulseServer* server_ = nullptr;
  static inline std::string setup_error_;
};

}  // namespace ostrel::recorder::testing
