/*
 * Checks how a request path turns into a response built from brotli-compressed assets. The
 * fixtures compress small pages and gather them in an AssetTable with the script hashes;
 * serve_app_path then picks an asset, unpacks it, fills in nonces where the page has placeholders
 * and, for HTML pages, builds the policy text. The table refers to data held by the fixture, so
 * that data has to stay in place while the table is used. Two further tests check the policy text
 * and the content types directly.
 */
#include "ostrel/host/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::host {
namespace {

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the capacity of the buffer and comes back as the number of bytes written,
  // which the resize below cuts the buffer to.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

constexpr std::string_view kIndex = "<html>entry</html>";
constexpr std::string_view kCallback = "<html><script>cb()</script></html>";
constexpr std::string_view kScript = "console.log(1)";

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last field is the unpacked length, not the length of the compressed bytes. The vector is
    // filled before table_ is set, because the table sees this same storage: a later change to an
    // entry shows up in what is served.
    assets_ = {
        {"/assets/app-1.js", script_, kScript.size()},
        {"/index.html", index_, kIndex.size()},
        {"/logto-account-callback.html", callback_, kCallback.size()},
    };
    table_ = {assets_, global_, pages_};
  }
  std::vector<unsigned char> index_ = brotli(kIndex), callback_ = brotli(kCallback), script_ = brotli(kScript);
  std::vector<EmbeddedAsset> assets_;
  std::string_view global_[1] = {"'sha256-script'"};
  std::string_view callback_hashes_[1] = {"'sha256-inline'"};
  // The entry page has no hashes of its own, while the callback page brings one for its inline
  // script.
  PageHashes pages_[2] = {{"/index.html", {}}, {"/logto-account-callback.html", callback_hashes_}};
  ContentSecurityPolicy policy_{{"default-src", "'self'"}, {"script-src", "'self' 'unsafe-eval'"}};
  AssetTable table_;
};

TEST_F(Serving, EntryPageForRootRoutesAndUnknownPaths) {
  // A path that matches no asset gets the entry page instead of an error, even one that looks like
  // a script file, such as "/assets/missing-123.js".
  for (std::string_view path : {"", "/", "/settings/recording", "/assets/missing-123.js", "/index.html"}) {
    auto r = serve_app_path(table_, policy_, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->path, "/index.html") << path;
    EXPECT_EQ(r->body, kIndex) << path;
    EXPECT_EQ(r->content_type, "text/html") << path;
    // The global hash goes to the end of script-src only. 'self' is already there and is not added
    // twice.
    EXPECT_EQ(r->csp, "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-script'") << path;
  }
}

TEST_F(Serving, KnownAssetsKeepTheirTypeAndGetNoPolicy) {
  auto r = serve_app_path(table_, policy_, "/assets/app-1.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kScript);
  EXPECT_EQ(r->content_type, "text/javascript");
  EXPECT_FALSE(r->csp);
}

TEST_F(Serving, CallbackPageAddsItsInlineScriptHashAfterTheGlobalOnes) {
  auto r = serve_app_path(table_, policy_, "/logto-account-callback.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kCallback);
  EXPECT_EQ(r->csp, "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-script' 'sha256-inline'");
}

TEST_F(Serving, CorruptAssetIsAnErrorNotGarbage) {
  // Entry 1 is the page served for "/". Its text unpacks to 18 bytes while the entry now claims
  // 19, and that mismatch has to fail the request.
  assets_[1].size += 1;
  EXPECT_FALSE(serve_app_path(table_, policy_, "/"));
}

TEST(Csp, SelfIsAddedBeforeHashesAndAMissingScriptDirectiveIsCreated) {
  std::string_view hashes[] = {"'sha256-a'"};
  // 'self' is missing, so it is added after the sources already given and before the hash.
  EXPECT_EQ(csp_text({{"script-src", "'unsafe-eval'"}}, hashes), "script-src 'unsafe-eval' 'self' 'sha256-a'");
  // Without a script-src a new one goes at the end; the other directives keep their text and
  // place.
  EXPECT_EQ(csp_text({{"img-src", "data:"}}, hashes), "img-src data:; script-src 'self' 'sha256-a'");
  EXPECT_EQ(csp_text({{"script-src", "'self'"}}, {}), "script-src 'self'");
}

TEST(ContentType, ByExtension) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/a.html", "text/html"},
      {"/a.JS", "text/javascript"},
      {"/a.css", "text/css"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/i.svg", "image/svg+xml"},
      {"/x.mp3", "audio/mpeg"},
      {"/x.wav", "audio/wav"},
      {"/noext", "application/octet-stream"},
      {"/d.ir/file", "application/octet-stream"},
  };
  // The extension is matched without regard to case, so "/a.JS" is a script. Only the last piece
  // of the path counts: the dot in "/d.ir/file" belongs to the folder, and the file gets the
  // fallback type.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace ostrel::host

namespace ostrel::host {
namespace {

// The script placeholder occurs twice with the style one between them, so the test can tell the
// order of filling from the order in the page.
constexpr std::string_view kNoncedPage =
    "<html><script nonce=\"__OSTREL_SCRIPT_NONCE__\">a()</script><style nonce=\"__OSTREL_STYLE_NONCE__\">p{}</style>"
    "<script nonce=\"__OSTREL_SCRIPT_NONCE__\">b()</script></html>";

class Nonces : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_ = {{"/index.html", page_, kNoncedPage.size()}};
    table_ = {assets_, global_, {}};
  }
  std::vector<unsigned char> page_ = brotli(kNoncedPage);
  std::vector<EmbeddedAsset> assets_;
  std::string_view global_[1] = {"'sha256-script'"};
  ContentSecurityPolicy policy_{{"script-src", "'self' 'unsafe-eval'"}, {"style-src", "'self' 'unsafe-inline'"}};
  AssetTable table_;
};

TEST_F(Nonces, EachPlaceholderGetsItsOwnNonceAndScriptSrcListsThemBeforeTheHashes) {
  std::uint64_t next = 41;
  // The counter replaces the random source to make the nonces predictable. The script placeholders
  // are filled first, with 41 and 42, and the style one then gets 43, although it stands between
  // them in the page.
  auto r = serve_app_path(table_, policy_, "/", [&]() -> std::optional<std::uint64_t> { return next++; });
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->body,
      "<html><script nonce=\"41\">a()</script><style nonce=\"43\">p{}</style><script nonce=\"42\">b()</script></html>");
  // style-src is left without the style nonce. Browsers ignore 'unsafe-inline' in a directive that
  // also lists a nonce, so adding it there would block other inline styles.
  EXPECT_EQ(r->csp,
            "script-src 'self' 'unsafe-eval' 'nonce-41' 'nonce-42' 'sha256-script'; style-src 'self' 'unsafe-inline'");
}

TEST_F(Nonces, AFailingRandomSourceFailsTheRequest) {
  // An empty optional means that no random number could be had. The whole request then fails, and
  // no page goes out with its placeholders unfilled.
  auto r = serve_app_path(table_, policy_, "/", [] { return std::optional<std::uint64_t>{}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to get random bytes");
}

TEST_F(Nonces, TwoResponsesCarryDifferentNonces) {
  // No source is passed here, so the default one supplies the nonces, and two responses to the
  // same path must differ.
  auto first = serve_app_path(table_, policy_, "/"), second = serve_app_path(table_, policy_, "/");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->csp, second->csp);
  EXPECT_EQ(first->body.find("__OSTREL_"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::host
