/*
 * Tests the reading of update manifests and the choice of a package from them. Three tests cover
 * the full form with "platforms", the forms with a single top-level package or optional members
 * left out, and the texts that must be refused. Manifest::parse either gives a whole manifest or
 * an error text, while package_for takes keys in order of preference and may find nothing in a
 * valid manifest.
 */
#include "ostrel/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace ostrel::updater {
namespace {

// Most specific first, as package_for returns the package of the first key that the manifest has.
const std::vector<std::string> kAppImageKeys = {"linux-x86_64-appimage", "linux-x86_64"};

// Members the parser does not know, here "extra" and "size", are ignored and do not fail the
// manifest.
TEST(ManifestTest, ReadsTheUpdateServicesForm) {
  auto m = Manifest::parse(R"({
    "version": "1.2.0-rc.1", "notes": "Fixes", "pub_date": "2024-03-01T08:05:09.5+08:00", "extra": [1, 2],
    "platforms": {
      "linux-x86_64": {"url": "https://dl.example.com/plain", "signature": "s1"},
      "linux-x86_64-appimage": {"url": "https://dl.example.com/appimage", "signature": "s2", "size": 3},
      "darwin-aarch64": {"url": "https://dl.example.com/mac", "signature": "s3"}
    }
  })");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.2.0-rc.1");
  EXPECT_EQ(m->notes, "Fixes");
  ASSERT_TRUE(m->pub_date);
  // The display form drops the leading zero of the hour (08 becomes 8), keeps the fraction, and
  // writes the offset with seconds.
  EXPECT_EQ(m->pub_date->display(), "2024-03-01 8:05:09.5 +08:00:00");
  // Both keys are in the manifest, so this proves that the order of the keys decides, not the
  // order of the members.
  EXPECT_EQ(m->package_for(kAppImageKeys)->url, "https://dl.example.com/appimage");
  // There is no Deb entry, so the second key is used and gives the plain package, "s1".
  EXPECT_EQ(m->package_for({"linux-x86_64-deb", "linux-x86_64"})->signature, "s1");
  EXPECT_FALSE(m->package_for({"linux-aarch64"}));
}

// "name" stands in for "version", null counts as absent, and white space after the object is
// allowed. A manifest without a package for this platform still parses; only the lookup comes back
// empty.
TEST(ManifestTest, OptionalMembersAndTheOtherForms) {
  struct Case {
    const char* text;
    std::optional<std::string> url;  // of the AppImage lookup
  } cases[] = {
      {R"({"version":"1.2.0","url":"https://dl.example.com/one","signature":"s"})", "https://dl.example.com/one"},
      {R"({"name":"1.2.0","url":"https://dl.example.com/one","signature":"s"})", "https://dl.example.com/one"},
      {R"({"version":"1.2.0","notes":null,"pub_date":null,"url":"https://dl.example.com/one","signature":"s"})",
       "https://dl.example.com/one"},
      // With "platforms", the top-level package is not looked at.
      {R"({"version":"1.2.0","platforms":{},"url":"https://dl.example.com/one","signature":"s"})", std::nullopt},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example.com/w","signature":"s"}}})",
       std::nullopt},
      {"{\"version\":\"1.2.0\",\"url\":\"https://dl.example.com/one\",\"signature\":\"s\"}\n\t ",
       "https://dl.example.com/one"},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
    auto package = m->package_for(kAppImageKeys);
    // Compared as optionals, so a case that expects no package fails if one is found, and the
    // other way round.
    EXPECT_EQ(package ? std::optional(package->url) : std::nullopt, c.url) << c.text;
  }
}

// Each text is meant to break one rule, and the expected piece of the message shows that it was
// refused for that rule and not for another. "version" and "name" fill the same field, so giving
// both is a duplicate just as giving "version" twice is.
TEST(ManifestTest, RefusesBadManifests) {
  // A valid "platforms" member, joined into most cases so that the package is not what fails
  // there.
  const std::string pkg = R"("platforms":{"linux-x86_64":{"url":"https://dl.example.com/p","signature":"s"}})";
  struct Case {
    const char* name;
    std::string text;
    const char* said;  // a piece of the error text
  } cases[] = {
      {"no version", "{" + pkg + "}", "missing field `version`"},
      {"null version", R"({"version":null,)" + pkg + "}", "version"},
      {"a number for the version", R"({"version":1,)" + pkg + "}", "version"},
      {"not SemVer", R"({"version":"1.2",)" + pkg + "}", "`1.2` is not a semantic version"},
      {"v prefix", R"({"version":"v1.2.0",)" + pkg + "}", "not a semantic version"},
      {"version and name", R"({"version":"1.2.0","name":"1.2.0",)" + pkg + "}", "duplicate field `version`"},
      {"version twice", R"({"version":"1.2.0","version":"1.3.0",)" + pkg + "}", "duplicate field `version`"},
      {"unparsable pub_date", R"({"version":"1.2.0","pub_date":"yesterday",)" + pkg + "}", "pub_date"},
      {"pub_date without offset", R"({"version":"1.2.0","pub_date":"2024-03-01T08:05:09",)" + pkg + "}", "pub_date"},
      {"notes not text", R"({"version":"1.2.0","notes":["a"],)" + pkg + "}", "notes"},
      {"trailing garbage", R"({"version":"1.2.0",)" + pkg + "} x", "JSON"},
      {"two documents", R"({"version":"1.2.0",)" + pkg + "}{}", "JSON"},
      {"not an object", R"(["1.2.0"])", "manifest"},
      {"no package at all", R"({"version":"1.2.0"})", "missing field `url`"},
      {"no signature", R"({"version":"1.2.0","url":"https://dl.example.com/p"})", "missing field `signature`"},
      {"a platform without signature",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://dl.example.com/p"}}})", "signature"},
      {"a platform that is text", R"({"version":"1.2.0","platforms":{"linux-x86_64":"x"}})", "linux-x86_64"},
      {"a url that is no URL",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"dl.example.com/p","signature":"s"}}})", "url"},
      {"platforms not an object", R"({"version":"1.2.0","platforms":[]})", "platforms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Manifest::parse(c.text);
    // Has to stop the test, since error() may only be read when there is no manifest.
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find(c.said), std::string::npos) << m.error();
  }
}

}  // namespace
}  // namespace ostrel::updater
