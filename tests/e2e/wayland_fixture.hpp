// The fixture of the whole-program tests under a Wayland compositor (weston or sway):
// the compositor and a private session bus for each test, the test skipped where the
// compositor cannot start on this machine.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::e2e {

template <class Compositor>
class UnderCompositor : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      compositor_.emplace();
    } catch (const std::exception& e) {
      GTEST_SKIP() << e.what();
    }
  }

  AppOptions options(const std::string& config) const {
    AppOptions o;
    o.bus = &bus_;
    o.config = config;
    o.env = compositor_->client_env();
    return o;
  }

  std::optional<Compositor> compositor_;
  SessionBus bus_;
};

}  // namespace ostrel::e2e
