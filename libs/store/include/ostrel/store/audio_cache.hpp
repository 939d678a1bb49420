// Rows of the per-user index of cached service audio files.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::store {

struct CachedAudio {
  std::string file_id;
  std::string path;
  std::int64_t size_bytes = 0;   // compared as unsigned 64-bit
  std::int64_t created_at = 0;   // Unix s
  std::int64_t last_access = 0;  // Unix s

  bool operator==(const CachedAudio&) const = default;
};

}  // namespace ostrel::store
