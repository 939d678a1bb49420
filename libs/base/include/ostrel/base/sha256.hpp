// SHA-256 over bytes or a whole file, streaming: memory stays flat whatever the size.
#pragma once

#include "ostrel/base/io.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::sha256 {

using Digest = std::array<std::uint8_t, 32>;

class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::string_view bytes);
  // Ends the hash; the hasher may not be updated afterwards.
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Digest of(std::string_view bytes);
IoResult<Digest> of_file(const std::filesystem::path& path);

// Lower-case hexadecimal, two digits per byte.
std::string hex(const Digest& digest);

}  // namespace ostrel::sha256
