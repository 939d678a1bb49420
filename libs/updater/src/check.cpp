/*
 * Asks the update endpoints in order until one of them settles whether a newer package exists. A
 * transport error, a bad status, an unreadable manifest or a package address that is not https
 * leaves its text in `failure` and the loop moves on. A 204, a version that is not newer or a
 * missing platform package ends the search with an empty result, so later endpoints are not asked.
 */
#include "check.hpp"

#include "status_text.hpp"

#include "ostrel/base/url.hpp"

#include <fmt/format.h>

namespace ostrel::updater {
namespace {

constexpr std::size_t kManifestCap = 1u << 20;

}  // namespace

std::expected<std::optional<Found>, std::string> fetch_update(const http::Client& client,
                                                              const std::vector<std::string>& endpoints,
                                                              const SemVer& current,
                                                              const std::vector<std::string>& keys,
                                                              std::stop_token stop) {
  std::string failure = "没有可用的更新源";
  for (const auto& url : endpoints) {
    const std::string where = url::redacted(url);
    auto response = client.fetch(
        {.url = url, .headers = {{"Accept", "application/json"}}, .follow_redirects = true, .https_only = true},
        {.stop = stop}, kManifestCap);
    if (!response) {
      // Cancellation ends the whole search; handled like the other errors, it would go on to ask
      // the next endpoint.
      if (response.error().kind == http::ErrorKind::Cancelled) return std::unexpected("已取消");
      failure = fmt::format("无法获取更新清单 {}: {}", where, response.error().message);
      continue;
    }
    if (response->status == 204) return std::nullopt;
    if (!response->success()) {
      failure = fmt::format("更新源 {} 返回 {}", where, status_text(response->status));
      continue;
    }
    auto manifest = Manifest::parse(response->body);
    if (!manifest) {
      failure = fmt::format("{} ({})", manifest.error(), where);
      continue;
    }
    // Compared by SemVer precedence: with `current` at 1.2.0, a manifest offering 1.2.0-rc.1 ranks
    // lower and gives no update.
    if (manifest->semver <= current) return std::nullopt;
    auto package = manifest->package_for(keys);
    if (!package) return std::nullopt;
    auto parsed = url::Url::parse(package->url);
    if (!parsed || parsed->scheme() != "https") {
      failure = fmt::format("更新清单中的安装包地址不是 https ({})", where);
      continue;
    }
    return Found{std::move(*manifest), std::move(*package)};
  }
  return std::unexpected(failure);
}

}  // namespace ostrel::updater
