// The update manifest an endpoint serves, read strictly: duplicate members, wrong types,
// a version that is not SemVer, a "pub_date" that is not RFC 3339 and trailing text
// are refused; unknown members are ignored.
//
//   {"version" (or "name"): "1.2.0", "notes": "...", "pub_date": "2024-03-01T08:05:09Z",
//    "platforms": {"linux-x86_64-appimage": {"url": "...", "signature": "..."}, ...}}
//
// Without "platforms", the top-level "url" and "signature" are the one package for
// every platform.
#pragma once

#include "ostrel/updater/date_time.hpp"
#include "ostrel/updater/semver.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::updater {

struct Package {
  std::string url{};        // an absolute URL
  std::string signature{};  // minisign signature text, or its base64
};

struct Manifest {
  std::string version{};  // as written
  SemVer semver{};
  std::optional<std::string> notes{};
  std::optional<DateTime> pub_date{};
  std::map<std::string, Package> platforms{};
  std::optional<Package> any_platform{};  // the top-level package, only without "platforms"

  // The error is a text for the user.
  static std::expected<Manifest, std::string> parse(std::string_view text);

  // The package of the first key the manifest lists; none when it lists none of them.
  std::optional<Package> package_for(const std::vector<std::string>& keys) const;
};

}  // namespace ostrel::updater
