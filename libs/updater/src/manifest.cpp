#include "ostrel/updater/manifest.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/base/url.hpp"

#include <fmt/format.h>

namespace ostrel::json {

template <>
struct Decode<updater::Package> {
  static std::expected<updater::Package, Error> read(const Value& v) {
    auto f = Fields::of(v, "package");
    if (!f) return std::unexpected(f.error());
    auto url = f->req<std::string>("url");
    if (!url) return std::unexpected(url.error());
    if (!url::Url::parse(*url)) return std::unexpected(Error{"field `url`: not an absolute URL"});
    auto signature = f->req<std::string>("signature");
    if (!signature) return std::unexpected(signature.error());
    return updater::Package{std::move(*url), std::move(*signature)};
  }
};

template <>
struct Decode<std::map<std::string, updater::Package>> {
  static std::expected<std::map<std::string, updater::Package>, Error> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(detail::type_error(v, "a map"));
    std::map<std::string, updater::Package> out;
    for (const auto& [key, item] : v.items()) {
      auto package = Decode<updater::Package>::read(item);
      if (!package) return std::unexpected(Error{fmt::format("platform `{}`: {}", key, package.error().message)});
      out.emplace(key, std::move(*package));
    }
    return out;
  }
};

}  // namespace ostrel::json

namespace ostrel::updater {
namespace {

// Accepts an update manifest object read strictly (a member twice anywhere is refused):
// "version" (or its other name "name", never both) holding a semantic version; optional
// "notes" text; optional "pub_date" in RFC 3339; and either "platforms", a map of
// platform key to {url, signature}, or "url" and "signature" at the top for every
// platform. Refuses a version or date that does not parse, a package URL that is not
// absolute, and a missing url or signature. Unknown members are ignored.
std::expected<Manifest, json::Error> read_manifest(const json::Value& v) {
  auto f = json::Fields::of(v, "manifest");
  if (!f) return std::unexpected(f.error());
  Manifest m;
  // "name" is another spelling of "version": giving both is giving it twice.
  const bool has_version = v.contains("version"), has_name = v.contains("name");
  if (has_version && has_name) return std::unexpected(json::Error{"duplicate field `version`"});
  auto version = f->req<std::string>(has_name ? "name" : "version");
  if (!version) return std::unexpected(version.error());
  auto semver = SemVer::parse(*version);
  if (!semver)
    return std::unexpected(json::Error{fmt::format("field `version`: `{}` is not a semantic version", *version)});
  m.version = std::move(*version);
  m.semver = std::move(*semver);

  auto notes = f->opt<std::string>("notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = f->opt<std::string>("pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    m.pub_date = DateTime::parse_rfc3339(**pub_date);
    if (!m.pub_date)
      return std::unexpected(
          json::Error{fmt::format("field `pub_date`: `{}` is not an RFC 3339 date-time", **pub_date)});
  }

  auto platforms = f->opt<std::map<std::string, Package>>("platforms");
  if (!platforms) return std::unexpected(platforms.error());
  if (*platforms) {
    m.platforms = std::move(**platforms);
  } else {
    auto package = json::Decode<Package>::read(v);
    if (!package) return std::unexpected(package.error());
    m.any_platform = std::move(*package);
  }
  return m;
}

}  // namespace

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected("更新清单不是有效的 JSON: " + value.error().message);
  auto manifest = read_manifest(*value);
  if (!manifest) return std::unexpected("更新清单无效: " + manifest.error().message);
  return std::move(*manifest);
}

std::optional<Package> Manifest::package_for(const std::vector<std::string>& keys) const {
  if (any_platform) return any_platform;
  for (const auto& key : keys)
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  return std::nullopt;
}

}  // namespace ostrel::updater
