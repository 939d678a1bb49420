// Stand-ins for meeting applications: copies of pacat under the catalog's program
// names, recording from or playing into a private PulseAudio server.
#pragma once

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/testing/loopback.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::meeting::testing {

class FakeApps {
 public:
  // Copies pacat as each of `names` into a private folder.
  explicit FakeApps(const std::vector<std::string>& names);

  const std::filesystem::path& dir() const { return dir_.path; }

  // Records from `source` ("-r": pacat picks its mode from its own name otherwise).
  std::expected<audio::testing::Child, std::string> record(const std::string& name, const std::string& source,
                                                           const std::vector<std::string>& extra_args = {},
                                                           const std::vector<std::string>& env = {}) const;
  // Plays endless silence into `sink`.
  std::expected<audio::testing::Child, std::string> play(const std::string& name, const std::string& sink) const;

 private:
  ostrel::testing::TempDir dir_;
};

}  // namespace ostrel::meeting::testing
