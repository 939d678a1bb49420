// A private X display for tests and benchmarks: Xvfb with openbox, which fills
// _NET_CLIENT_LIST. Both are started here and stopped by their pids.
#pragma once

#include "ostrel/audio/testing/pulse_server.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::meeting::testing {

class XDisplay {
 public:
  // Returns once openbox manages new windows.
  static std::expected<XDisplay, std::string> start();

  const std::string& name() const { return name_; }  // ":N"

  // Runs an X tool on this display (UTF-8 locale); its standard output, or none when it
  // failed or ran past 10 s.
  std::optional<std::string> tool(const std::vector<std::string>& argv) const;

  // The id ("0x...") of the client window whose WM_NAME is `wm_name`, once the window
  // manager lists it; none at the bound.
  std::optional<std::string> managed_window(const std::string& wm_name, std::chrono::milliseconds bound) const;

 private:
  XDisplay() = default;
  std::optional<audio::testing::Child> xvfb_;
  std::optional<audio::testing::Child> wm_;
  std::string name_;
};

}  // namespace ostrel::meeting::testing
