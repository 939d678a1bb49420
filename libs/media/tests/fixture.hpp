// Stub programs for the media tests: /bin/sh scripts written into the test's folder.
#pragma once

#include "ostrel/testing/loopback.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::media::testing {

using ostrel::testing::TempDir;

inline std::filesystem::path write_stub(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Answers "-version" as an ffmpeg of `version` would.
inline std::string fake_ffmpeg_body(const std::string& version = "7.1-static") {
  return "if [ \"$1\" = -version ]; then echo 'ffmpeg version " + version +
         " Copyright (c) 2000-2026 the FFmpeg developers'; echo 'built with gcc'; exit 0; fi\nexit 1";
}

inline std::filesystem::path fake_ffmpeg(const std::filesystem::path& path, const std::string& version = "7.1-static") {
  return write_stub(path, fake_ffmpeg_body(version));
}

}  // namespace ostrel::media::testing
