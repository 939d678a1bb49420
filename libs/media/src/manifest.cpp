#include "ostrel/media/manifest.hpp"

#include "manifest_text.hpp"
#include "ostrel/base/json_enum.hpp"

#include <stdexcept>

namespace ostrel::json {

using media::ArchiveKind;

template <>
struct Decode<media::Source> {
  static std::expected<media::Source, Error> read(const Value& v) {
    auto f = Fields::of(v, "Source");
    if (!f) return std::unexpected(f.error());
    static constexpr WordTable<ArchiveKind, 2> kinds{{{"zip", ArchiveKind::Zip}, {"tar_xz", ArchiveKind::TarXz}}};
    media::Source s;
    auto url = f->req<std::string>("url");
    if (!url) return std::unexpected(url.error());
    auto sha = f->req<std::string>("sha256");
    if (!sha) return std::unexpected(sha.error());
    auto archive = f->req<Value>("archive");
    if (!archive) return std::unexpected(archive.error());
    auto kind = read_word(*archive, kinds);
    if (!kind) return std::unexpected(Error{"field `archive`: " + kind.error().message});
    auto inner = f->req<std::string>("binary_path");
    if (!inner) return std::unexpected(inner.error());
    return media::Source{std::move(*url), std::move(*sha), *kind, std::move(*inner)};
  }
};

template <>
struct Decode<media::Entry> {
  static std::expected<media::Entry, Error> read(const Value& v) {
    auto f = Fields::of(v, "Entry");
    if (!f) return std::unexpected(f.error());
    media::Entry e;
    for (auto [key, out] : {std::pair{"platform", &e.platform},
                            {"version", &e.version},
                            {"license", &e.license},
                            {"file", &e.file},
                            {"binary_sha256", &e.binary_sha256}}) {
      auto s = f->req<std::string>(key);
      if (!s) return std::unexpected(s.error());
      *out = std::move(*s);
    }
    for (auto [key, out] : {std::pair{"binary_size", &e.binary_size}, {"download_size", &e.download_size}}) {
      auto n = f->req<std::uint64_t>(key);
      if (!n) return std::unexpected(n.error());
      *out = *n;
    }
    auto source = f->req<media::Source>("source");
    if (!source) return std::unexpected(source.error());
    e.source = std::move(*source);
    return e;
  }
};

}  // namespace ostrel::json

namespace ostrel::media {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

bool Entry::installable() const {
  const bool hex =
      binary_sha256.size() == 64 && binary_sha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  return hex && binary_sha256 != std::string(64, '0') && binary_size > 0;
}

// Accepts a JSON object read strictly (a member twice anywhere is refused) with
// "release" text, "downloads" (a list of texts) and "ffmpeg", a list of entries, each with
// the texts platform, version, license, file and binary_sha256, the non-negative integers
// binary_size and download_size, and a source {url, sha256, archive ("zip" or "tar_xz"),
// binary_path}. Refuses any of them missing, of another type, a fraction or a negative
// number for a size, and another archive word. Unknown members are ignored. It checks no
// digest: an entry whose binary_sha256 is not 64 hexadecimal digits or whose size is 0
// parses and is simply not installable.
std::expected<Manifest, json::Error> Manifest::parse(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  auto f = json::Fields::of(*doc, "Manifest");
  if (!f) return std::unexpected(f.error());
  auto release = f->req<std::string>("release");
  if (!release) return std::unexpected(release.error());
  auto downloads = f->req<std::vector<std::string>>("downloads");
  if (!downloads) return std::unexpected(downloads.error());
  auto entries = f->req<std::vector<Entry>>("ffmpeg");
  if (!entries) return std::unexpected(entries.error());
  return Manifest{std::move(*release), std::move(*downloads), std::move(*entries)};
}

Manifest Manifest::bundled() {
  auto m = parse(kBundledManifest);
  if (!m) throw std::logic_error("内置的 ffmpeg-manifest.json 必须是合法 JSON: " + m.error().message);
  return std::move(*m);
}

MediaResult<Entry> Manifest::for_platform(std::string_view key) const {
  for (const auto& e : ffmpeg)
    if (e.platform == key) return e;
  return std::unexpected(MediaError::unsupported_platform(std::string(key)));
}

std::vector<std::string> Manifest::urls(const Entry& entry) const {
  std::vector<std::string> out;
  for (std::string url : downloads) {
    replace_all(url, "{release}", release);
    replace_all(url, "{file}", entry.file);
    out.push_back(std::move(url));
  }
  return out;
}

std::string Manifest::platform_key() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "macos";
#elif defined(_WIN32)
  std::string os = "windows";
#endif
#if defined(__x86_64__)
  return os + "-x86_64";
#elif defined(__aarch64__)
  return os + "-aarch64";
#endif
}

}  // namespace ostrel::media
