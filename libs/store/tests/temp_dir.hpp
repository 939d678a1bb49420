#pragma once

#include "ostrel/base/ids.hpp"

#include <filesystem>

namespace ostrel::store::testing {

// A private folder for one test's database files, removed afterwards.
struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("ostrel-store-" + uuid_v4());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace ostrel::store::testing
