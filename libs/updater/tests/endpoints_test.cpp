/*
 * Tests how the endpoint setting becomes a list of URLs, when the updater counts as configured,
 * and which manifest keys are looked up for a package kind. The configuration test also goes
 * through Updater, so the free function, status() and check() have to agree. check() is called
 * only for unconfigured settings, where it returns before a client is made, so the tests need no
 * network.
 */
#include "ostrel/updater/endpoints.hpp"
#include "ostrel/updater/updater.hpp"

#include <gtest/gtest.h>

namespace ostrel::updater {
namespace {

using Urls = std::vector<std::string>;

TEST(EndpointsTest, KeepsTheHttpsUrlsInOrder) {
  const std::string a = "https://updates.example.com/client/release/latest.json";
  const std::string b = "https://mirror.example.com/latest.json";
  struct Case {
    std::string text;
    Urls urls;
  } cases[] = {
      {a, {a}},
      {a + "," + b, {a, b}},
      {"  " + a + " ,\t" + b + "\n", {a, b}},
      {"http://updates.example.com/latest.json," + b, {b}},
      {"HTTPS://updates.example.com/latest.json", {"HTTPS://updates.example.com/latest.json"}},
      {",,," + a + ",,", {a}},
      {"\u3000" + a + "\u00a0", {a}},  // Unicode white space trims too
      {"", {}},
      {" , ,\t", {}},
      {"not a url,/relative/path,ftp://example.com/x,http://example.com/x", {}},
      {"https://", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_endpoints(c.text), c.urls) << c.text;
}

// A key of nothing but white space counts as no key, and " , " counts as no endpoint.
TEST(EndpointsTest, ConfiguredNeedsAKeyAndAnHttpsEndpoint) {
  const std::string endpoint = "https://updates.example.com/client/release/latest.json";
  struct Case {
    std::string endpoints;
    std::string pubkey;
    bool configured;
  } cases[] = {
      {endpoint, "a-key", true},
      {endpoint, "", false},
      {endpoint, " \t\n", false},
      {"", "a-key", false},
      {"http://updates.example.com/latest.json", "a-key", false},
      {" , ", "a-key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoints + " / " + c.pubkey);
    EXPECT_EQ(configured(c.endpoints, c.pubkey), c.configured);
    Updater updater(Config{.endpoints = c.endpoints, .pubkey = c.pubkey, .current_version = "1.0.0"});
    // Comparing the dumped text also fixes the member names and their order.
    EXPECT_EQ(updater.status().to_json().dump(),
              std::string(R"({"configured":)") + (c.configured ? "true" : "false") + R"(,"currentVersion":"1.0.0"})");
    if (!c.configured) {
      auto r = updater.check();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "updater.not_configured");
      EXPECT_EQ(r.error().message, "未配置更新源");
    }
  }
}

// The order is the preference: the key for the kind comes first, and the plain platform key is the
// fallback. Without a kind only the fallback remains.
TEST(EndpointsTest, PlatformKeysPreferThePackageKind) {
  EXPECT_EQ(platform_keys(std::nullopt), Urls{"linux-x86_64"});
  EXPECT_EQ(platform_keys(PackageKind::AppImage), (Urls{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(PackageKind::Deb), (Urls{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(PackageKind::Rpm), (Urls{"linux-x86_64-rpm", "linux-x86_64"}));
  for (auto kind : {PackageKind::AppImage, PackageKind::Deb, PackageKind::Rpm})
    EXPECT_EQ(package_kind_named(name(kind)), kind);
  EXPECT_FALSE(package_kind_named(""));
  // Names match by exact case, so the enumerator's spelling is not accepted.
  EXPECT_FALSE(package_kind_named("AppImage"));
}

}  // namespace
}  // namespace ostrel::updater
