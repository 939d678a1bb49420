// The built-in ffmpeg manifest: which build to download for each platform, from
// where, and how to recognise it untouched.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/media/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::media {

enum class ArchiveKind { Zip, TarXz };

// The upstream archive the download was made from; read, never used.
struct Source {
  std::string url{};
  std::string sha256{};
  ArchiveKind archive = ArchiveKind::Zip;
  std::string binary_path{};
};

struct Entry {
  std::string platform{};
  std::string version{};
  std::string license{};
  std::string file{};
  std::string binary_sha256{};
  std::uint64_t binary_size = 0;
  std::uint64_t download_size = 0;
  Source source{};

  // Only a build with the published digest and size of its executable can be
  // installed: nothing else could ever pass the check of the download.
  bool installable() const;
};

struct Manifest {
  std::string release{};
  std::vector<std::string> downloads{};
  std::vector<Entry> ffmpeg{};

  // Read anew from the text compiled into the program.
  static Manifest bundled();
  // Strict: a member given twice or missing fails the whole document.
  static std::expected<Manifest, json::Error> parse(std::string_view text);

  // The entry of the platform this program was built for.
  MediaResult<Entry> current() const { return for_platform(platform_key()); }
  // The first entry whose platform is exactly `key`.
  MediaResult<Entry> for_platform(std::string_view key) const;
  // The download URLs of an entry, in the order of "downloads".
  std::vector<std::string> urls(const Entry& entry) const;

  static std::string platform_key();
};

}  // namespace ostrel::media
