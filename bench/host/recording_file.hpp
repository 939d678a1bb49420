// The 300 MB recording the asset benchmarks read: bytes that neither compress nor repeat
// within a block, at the path of a recording in the test home.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace ostrel::e2e::bench {

inline constexpr std::uint64_t kRecordingSize = 300'000'000;
inline const std::string kRecordingRel = "data/app.ostrel.client/recordings/big/mixed.wav";

inline std::string recording_bytes() {
  std::string block(1 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  std::string bytes;
  bytes.reserve(kRecordingSize);
  while (bytes.size() < kRecordingSize) {
    bytes.append(block, 0, std::min<std::size_t>(block.size(), kRecordingSize - bytes.size()));
    block[bytes.size() / block.size() % block.size()] ^= 0x5A;
  }
  return bytes;
}

}  // namespace ostrel::e2e::bench
