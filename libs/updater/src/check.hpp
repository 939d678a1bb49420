// Asking the endpoints for the manifest.
#pragma once

#include "ostrel/base/http.hpp"
#include "ostrel/updater/manifest.hpp"

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::updater {

struct Found {
  Manifest manifest;
  Package package;
};

// The first endpoint that answers 204 (none) or a readable manifest decides; none too
// when its version is not newer than `current` or it has no package under `keys`. The
// error is the last endpoint's failure, as a text for the user.
std::expected<std::optional<Found>, std::string> fetch_update(const http::Client& client,
                                                              const std::vector<std::string>& endpoints,
                                                              const SemVer& current,
                                                              const std::vector<std::string>& keys,
                                                              std::stop_token stop);

}  // namespace ostrel::updater
