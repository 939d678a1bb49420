// The URL parser, the form parser and the form encoder against Node's URL and
// URLSearchParams (the browsers' reading), run over the same table in the same test.
#include "ostrel/base/url.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::url {
namespace {

const std::vector<std::string> kUrls = {
    // schemes, hosts and ports of the special schemes
    "https://example.com",
    "HTTPS://EXAMPLE.COM:443/a/./b/../c?x=1#f",
    "HTTPS://user:pw@Example.com:8443/a/b.mp3?X-Amz-Signature=s#frag",
    "http://example.com:80/",
    "http://example.com:8080",
    "http://127.0.0.1:3000/oidc",
    "http://example.com:65535/",
    "http://example.com:65536/",
    "http://example.com:00080/",
    "http://example.com:/",
    "http://example.com:0/",
    "http://example.com:8a/",
    "http://example.com:99999999999999999999999/",
    "ws://h:80/",
    "wss://h:443/",
    "ftp://h:21/",
    // IPv4 in its many spellings, and numbers that are not addresses
    "http://0x7f.1/",
    "http://0300.0250.0.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://256.0.0.1/",
    "http://1.2.3.4.5/",
    "http://1.2.3.09/",
    "http://1.2.3.4./",
    "http://0x/",
    "http://1.2.3.a/",
    "http://09.x/",
    // IPv6
    "http://[::1]:8080/x",
    "http://[2001:db8:0:0:1:0:0:1]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[1:2:3:4:5:6:7:8]",
    "http://[::]/",
    "http://[1::]/",
    "http://[1:0:0:2::3:0]/",
    "http://[0:0:1:0:0:0:1:0]/",
    "http://[g::1]/",
    "http://[::1/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[::1.2.3.256]/",
    "http://[1::2::3]/",
    "http://[::1]:80/",
    // domains
    "http://example.com./",
    "http://ExAmPle.CoM/",
    "http://bücher.de/",
    "http://xn--bcher-kva.de/",
    "http://☃.net/",
    "http://a b/",
    "http://a%20b/",
    "http://a%41b/",
    "http://exa%00mple/",
    "http://a<b/",
    "http://%zz/",
    "http://xn--/",
    "http://ÉXAMPLE.com/",
    "http://faß.de/",
    "http://-a-.com/",
    "http://a..b/",
    // user information
    "http://user:pa ss@host/",
    "http://us@er:p@ss@host/",
    "http://:@host/",
    "http://@host/",
    "http://@/",
    "http://u:@host/",
    "http://:p@host/",
    "http://u;v=w@host/",
    // slashes, back slashes, white space and dot segments
    "http:/example.com/",
    "http:example.com/",
    "http:\\\\example.com\\a\\b",
    "  http://example.com/  ",
    "http://example.com/a b?c d#e f",
    "http://example.com/%2e%2E/a/.%2e/b",
    "http://example.com/a/..",
    "http://example.com/a/.",
    "http://example.com/a/%2e/b",
    "http://example.com//a//",
    "http://example.com/?q='\"<>`",
    "http://example.com/{}`|",
    "http://example.com/é?é#é",
    "https://x/?a=%zz#%zz",
    "http://example.com/?#",
    "http://example.com?a#b?c",
    // other schemes: opaque hosts and opaque paths
    "ostrel://callback?code=abc&state=xyz",
    "ostrel://callback/?x",
    "ostrel:callback",
    "ostrel://signed-out",
    "ostrel://CallBack/Path",
    "OSTREL://callback",
    "mailto:User@Example.COM",
    "sc:a b",
    "data:text/plain,hi there",
    "javascript:alert(1)",
    "sc:///p",
    "sc://@/",
    "sc://h:99/p",
    "sc://[::1]/",
    "sc://a%zzb/",
    "sc://a b/",
    "sc://ü/",
    "sc:/.//p",
    "sc://h/'\"<>",
    "sc:?q",
    "sc:#f",
    "sc://",
    "sc:/",
    "a+b-c.d:x",
    "sc://h/a/../../b",
    // files
    "file:///C:/a/../..",
    "file://localhost/etc/x",
    "file:///tmp/a b",
    "file:C|/x",
    "file://host/share",
    "file:/x",
    "file:x",
    "file:\\\\h\\p",
    // not absolute URLs
    "/relative",
    "relative",
    "",
    "1http://x",
    "://x",
    "http",
    "?x",
    "#x",
};

const std::vector<std::string> kForms = {
    "a=1&b=2",
    "a",
    "a=",
    "=b",
    "a=b=c",
    "&&a=1&&",
    "a+b=c+d",
    "%41%42=%zz",
    "%e4%bd%a0=%ff",
    "a%2Bb=1",
    "=",
    "x=%E2%82",
    "key=%20%2B%26",
    "a=1&a=2",
    "state=%E4%B8%AD&code=",
    "%",
    "a%=%2",
};

const std::vector<Pairs> kEncodes = {
    {{"a b", "c&d=e+f"}},
    {{"é", "中"}, {"k", ""}},
    {{"*-._", "~!'()"}},
    {{"", ""}},
    {{"redirect_uri", "ostrel://callback"}, {"scope", "openid offline_access"}},
    {{"x", "%20\n\r\t/?#"}},
};

// What Node makes of the tables, computed once for the whole test.
const json::Value& oracle() {
  static const json::Value answer = [] {
    testing::TempDir dir;
    json::Value cases = {{"urls", kUrls}, {"forms", kForms}, {"encodes", json::Value::array()}};
    for (const auto& pairs : kEncodes) {
      json::Value list = json::Value::array();
      for (const auto& [k, v] : pairs) list.push_back({k, v});
      cases["encodes"].push_back(list);
    }
    auto in = dir.path / "cases.json", out = dir.path / "out.json";
    if (!fs::write_atomic(in, cases.dump())) throw std::runtime_error("cannot write the cases");
    testing::run_tool("node", {OSTREL_URL_ORACLE, in.string(), out.string()}, std::chrono::seconds(60));
    return json::Value::parse(*fs::read_file(out));
  }();
  return answer;
}

TEST(Url, ParsesAndSerialisesAsNodeDoes) {
  const auto& expected = oracle()["urls"];
  ASSERT_EQ(expected.size(), kUrls.size());
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    SCOPED_TRACE("input: " + kUrls[i]);
    const auto& want = expected[i];
    auto got = Url::parse(kUrls[i]);
    if (want.contains("failure")) {
      EXPECT_FALSE(got) << "parsed as " << got->href();
      if (!got) {
        EXPECT_FALSE(got.error().message.empty());
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->href(), want["href"]);
    EXPECT_EQ(got->scheme() + ":", want["protocol"]);
    EXPECT_EQ(got->username(), want["username"]);
    EXPECT_EQ(got->password(), want["password"]);
    EXPECT_EQ(got->host().value_or(""), want["hostname"]);
    EXPECT_EQ(got->port() ? std::to_string(*got->port()) : "", want["port"]);
    EXPECT_EQ(got->path(), want["pathname"]);
    EXPECT_EQ(got->query() && !got->query()->empty() ? "?" + *got->query() : "", want["search"]);
    EXPECT_EQ(got->fragment() && !got->fragment()->empty() ? "#" + *got->fragment() : "", want["hash"]);
    // The normal form is a fixed point.
    auto again = Url::parse(got->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), got->href());
  }
}

// A browser would drop or escape these; here a URL with a control character is no URL,
// for the reader and so for a request, so nothing is sent to a cut or split address.
TEST(Url, AControlCharacterAnywhereIsRefused) {
  using namespace std::string_literals;
  const http::Client client(http::Options{.user_agent = "Ostrel-Client/test"});
  for (const auto& text : {"https://h/ok\0/evil"s, "https://h/a\r\nX-Injected: 1"s, "ht\ntp://exa\tmple.com/"s,
                           "https://h/\x7f"s, "\x01https://h/"s, "https://h/\t"s, "https://h/?q=\x1b"s}) {
    SCOPED_TRACE(json::Value(text).dump());
    auto parsed = Url::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "the URL holds a control character");
    auto sent = client.fetch({.url = text});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, http::ErrorKind::InvalidRequest);
    EXPECT_EQ(redacted(text), "<invalid url>");
  }
}

TEST(Url, FormDecodingMatchesUrlSearchParams) {
  const auto& expected = oracle()["forms"];
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    SCOPED_TRACE("form: " + kForms[i]);
    Pairs want;
    for (const auto& pair : expected[i]) want.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(form_decode(kForms[i]), want);
  }
}

TEST(Url, FormEncodingMatchesUrlSearchParams) {
  const auto& expected = oracle()["encodes"];
  for (std::size_t i = 0; i < kEncodes.size(); ++i) {
    EXPECT_EQ(http::form_encode(kEncodes[i]), expected[i]);
    EXPECT_EQ(form_decode(http::form_encode(kEncodes[i])), kEncodes[i]) << "a round trip gives back the pairs";
  }
}

TEST(Url, AppendedPairsFollowTheExistingQuery) {
  struct Case {
    std::string base, want;
  };
  const std::vector<Case> cases = {
      {"https://t.example/auth", "https://t.example/auth?a=1&b=x+y"},
      {"https://t.example/auth?", "https://t.example/auth?a=1&b=x+y"},
      {"https://t.example/auth?tenant=t1", "https://t.example/auth?tenant=t1&a=1&b=x+y"},
      {"https://t.example/auth?x#frag", "https://t.example/auth?x&a=1&b=x+y#frag"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.base);
    ASSERT_TRUE(u);
    u->append_query({{"a", "1"}, {"b", "x y"}});
    EXPECT_EQ(u->href(), c.want);
    EXPECT_EQ(u->query_pairs().back(), (std::pair<std::string, std::string>{"b", "x y"}));
  }
}

TEST(Url, TheRedactedFormKeepsNeitherCredentialsNorQueryNorFragment) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"https://user:secret@Tenant.Example:8443/oidc/auth?state=S&code_challenge=C#frag",
       "https://tenant.example:8443/oidc/auth"},
      {"http://127.0.0.1:80/a b?code=x", "http://127.0.0.1/a%20b"},
      {"ostrel://callback?code=CODE&state=S", "ostrel://callback"},
      {"mailto:someone@example.com?subject=token", "mailto:someone@example.com"},
      {"tel:+1-555-0100#x", "tel:+1-555-0100"},
      {"https://user:pw@host.example/up/part?X-Amz-Signature=abc#x", "https://host.example/up/part"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://[::1]:9/p?q", "https://[::1]:9/p"},
      {"not a url ?code=x", "<invalid url>"},
      {"no scheme at all", "<invalid url>"},
      {"", "<invalid url>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.text), c.want) << c.text;
}

TEST(Url, AQuotedUrlAndItsQueryAreRedactedInAnotherProgramsText) {
  const std::string href = "https://t.example/oidc/auth?state=S 1&code_challenge=CH#frag-token";
  const std::string text =
      "cannot open “" + href + "” (state=S 1&code_challenge=CH), normal form: " + Url::parse(href)->href();
  EXPECT_EQ(redact_in(text, href),
            "cannot open “https://t.example/oidc/auth” (…), normal form: https://t.example/oidc/auth?…#…");
  EXPECT_EQ(redact_in("no program for https", href), "no program for https");
}

TEST(Url, InvalidUtf8InTheInputIsReadAsReplacementCharacters) {
  auto u = Url::parse("https://h/\xff?\xc3");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://h/%EF%BF%BD?%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://\xff/"));
}

}  // namespace
}  // namespace ostrel::url
