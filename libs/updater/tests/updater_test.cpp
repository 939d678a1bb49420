// The updater against an HTTPS server on loopback (cpp-httplib, a throw-away CA made
// by openssl), with keys and signatures made by the minisign CLI.
#include "ostrel/updater/updater.hpp"

#include "ostrel/testing/test_ca.hpp"
#include "signing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace ostrel::updater {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::Gate;
using ostrel::testing::Loopback;
using ostrel::testing::TempDir;
using ostrel::testing::TestCa;
using testing::CliKey;
using testing::read;
using testing::write_file;

constexpr const char* kUserAgent = "ostrel-updater Ostrel-Client/1.0.0";
constexpr const char* kOldAppImage = "the running AppImage, version 1.0.0\n";

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One request as the server saw it, noted before its route is looked up, so a path that ends in
// 404 leaves an entry too.
struct Seen {
  std::string path;
  std::string user_agent;
  std::string accept;
};

struct Event {
  std::string name;
  json::Value payload;
};

// A package the size of a few hundred pieces, not all alike.
std::string make_package() {
  // The loop stops at the first size of 300,000 bytes or more, which puts every package just above
  // the 299,999-byte cap the size tests use. The pieces run "0,", "7919,", "15838," and so on, so
  // a chunk lost or written twice changes the content.
  std::string p = "new AppImage 1.2.0\n";
  for (int i = 0; p.size() < 300'000; ++i) p += std::to_string(i * 7919) + ",";
  return p;
}

// The second line of a minisign signature is base64 over two algorithm bytes, eight key id bytes
// and the signature itself. Index 2 is thus the first byte of the key id, and XOR with a non-zero
// value is sure to change it. The other lines are kept as they were, including the newline at
// `end`.
std::string with_key_id_changed(const std::string& signature) {
  auto first = signature.find('\n') + 1;
  auto end = signature.find('\n', first);
  std::string line = *base64::decode(signature.substr(first, end - first));
  line[2] ^= 0x5a;
  return signature.substr(0, first) + base64::encode(line) + signature.substr(end);
}

// Each test gets its own CA, server, key pair and home folder. A test sets routes, builds an
// Updater from config(), and then looks at the returned value, the recorded requests and events,
// and the files on disk.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(appimage, kOldAppImage);
    ::chmod(appimage.c_str(), 0755);
    // One catch-all handler looks the path up per request, so a test can change an answer between
    // two calls of the same Updater.
    srv.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        // The lock covers the record and the copying of the handler, not the handler's run. A
        // handler may block on the gate for a long time, and meanwhile the test thread must still
        // get through route() and hits().
        std::lock_guard lock(mutex);
        seen.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept")});
        if (auto it = routes.find(req.path); it != routes.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
        res.set_content("no such file", "text/plain");
      }
    });
    srv.start();
  }
  // Lets go of handlers that still wait on the gate; otherwise they would sit out their 60 seconds
  // while the fixture is being taken down.
  void TearDown() override { gate.open(); }

  // A later route for the same path replaces the earlier one. Tests rely on this: they call
  // publish() first and then swap a single answer.
  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex);
    routes[path] = std::move(handler);
  }
  void serve(const std::string& path, std::string body, const std::string& type = "application/octet-stream") {
    route(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  std::string url(const std::string& path) const { return srv.url(path, "https"); }
  // The package in chunked encoding: no Content-Length.
  Handler chunked_package() {
    return [this](const httplib::Request&, httplib::Response& res) {
      // The provider is called again and again with the number of bytes sent so far. It writes up
      // to 10,000 bytes a time, so 300,004 bytes would go out as thirty full pieces and one of 4,
      // and then done() ends the body.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= package.size()) {
          sink.done();
          return true;
        }
        return sink.write(package.data() + offset, std::min<size_t>(10'000, package.size() - offset));
      });
    };
  }

  // The version sits in the trusted comment, which the signature covers. Signing with another
  // version gives a signature that is valid for these bytes but names the wrong release.
  std::string sign(const std::string& version = "1.2.0", testing::Form form = testing::Form::Prehashed) const {
    return key.sign(package, "timestamp:1700000000\tfile:Ostrel.AppImage\tversion:" + version, form);
  }

  static json::Value manifest(const std::string& version, json::Value platforms) {
    json::Value m = json::Value::object();
    m["version"] = version;
    m["notes"] = "Fixes";
    m["pub_date"] = "2024-03-01T08:05:09Z";
    m["platforms"] = std::move(platforms);
    return m;
  }
  static json::Value platform(const std::string& url, const std::string& signature) {
    return json::Value{{"url", url}, {"signature", signature}};
  }

  // Version 1.2.0 for this kind of installation, its package at /pkg.
  void publish(const std::string& signature, const std::string& version = "1.2.0") {
    // The version in the manifest and the one inside the signature are independent here, so a test
    // can publish a pair that disagrees. The key carries the "-appimage" suffix; tests that need
    // the plain key or another kind serve their own manifest.
    serve("/latest.json", manifest(version, {{"linux-x86_64-appimage", platform(url("/pkg"), signature)}}).dump(),
          "application/json");
    serve("/pkg", package);
  }

  // Points at the fixture's own server, files and CA. The idle limit of 2 seconds keeps the
  // stalled-server test short while its handlers hold on for up to 60.
  Config config(std::optional<PackageKind> kind = PackageKind::AppImage) const {
    return Config{.endpoints = url("/latest.json"),
                  .pubkey = key.pub_base64(),
                  .current_version = "1.0.0",
                  .user_agent = kUserAgent,
                  .kind = kind,
                  .cache_dir = cache,
                  .appimage = appimage,
                  .ca_file_for_tests = ca.ca,
                  .timeouts = {.connect = 5s, .idle = 2s, .check_total = 20s, .installer = 30s}};
  }

  EventSink recorder() {
    // Unlike `seen`, `events` has no lock; the tests read it after install() has returned.
    return [this](const std::string& name, const json::Value& payload) { events.push_back({name, payload}); };
  }

  // Counts from the start of the test and is not reset between the cases of a loop, so a test that
  // needs the hits of one round takes the count before it.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path; }));
  }
  // Returns a copy, because a later request may make the vector move its elements once the lock is
  // released.
  std::optional<Seen> first_request(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& s : seen)
      if (s.path == path) return s;
    return std::nullopt;
  }

  // What an installation that failed must leave: the AppImage as it was, in the same
  // file, alone in its folder, and no download in the cache.
  void expect_nothing_changed(ino_t inode) {
    // Equal content alone would not show that the file was left alone, since it could have been
    // rewritten as a new file. The inode number, taken before the installation, tells the two
    // apart.
    EXPECT_EQ(read(appimage), kOldAppImage);
    struct stat st {};
    ::stat(appimage.c_str(), &st);
    EXPECT_EQ(st.st_ino, inode);
    expect_nothing_left();
  }
  void expect_nothing_left() {
    std::vector<std::string> beside;
    // Lists the whole folder rather than probing for a known name, so a temporary file is found
    // whatever it is called.
    for (const auto& e : stdfs::directory_iterator(appimage.parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Ostrel.AppImage"});
    EXPECT_FALSE(stdfs::exists(cache / "updates"));
  }
  ino_t appimage_inode() const {
    struct stat st {};
    ::stat(appimage.c_str(), &st);
    return st.st_ino;
  }

  // Members are built in the order of declaration: `srv` needs the certificate and key files of
  // `ca`, and `appimage` and `cache` are derived from `home`.
  TestCa ca;
  Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  CliKey key;
  TempDir home;
  stdfs::path appimage = home.path / "Applications" / "Ostrel.AppImage";
  stdfs::path cache = home.path / ".cache" / "app.ostrel.client";
  // Built once per test and const, so server threads can read it through `this` without taking the
  // mutex.
  const std::string package = make_package();
  // Stays closed until TearDown(), which is what makes a handler that waits on it look like a
  // stalled server.
  Gate gate;
  std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::vector<Seen> seen;
  std::vector<Event> events;
};

// Takes four forms of the same release through check and install. The signature may be minisign's
// text or that text in base64, prehashed or legacy, and the body may come with or without an
// announced size.
TEST_F(UpdaterTest, InstallsAnAppImageFromACheckedUpdate) {
  struct Case {
    const char* name;
    std::string signature;
    bool chunked;
  } cases[] = {
      {"prehashed signature text", sign(), false},
      {"legacy signature", sign("1.2.0", testing::Form::Legacy), false},
      {"signature as base64", base64::encode(sign()), false},
      {"no Content-Length", sign(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before has put the package in place of the AppImage, so the old content is written
    // back before the next installation.
    write_file(appimage, kOldAppImage);
    events.clear();
    publish(c.signature);
    if (c.chunked) {
      // Must follow publish(), which has just set a plain answer for /pkg.
      route("/pkg", chunked_package());
    }
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error().message;
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether it found an update.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->to_json().dump(),
              R"({"version":"1.2.0","notes":"Fixes","date":"2024-03-01 8:05:09.0 +00:00:00"})");

    // The descriptor opened before the installation keeps the old file alive after its name is
    // taken over. That lets its bytes be read later, and it keeps the old inode number from being
    // reused, so the comparison of inodes below can be relied on.
    int old_fd = ::open(appimage.c_str(), O_RDONLY | O_CLOEXEC);
    const ino_t old_inode = appimage_inode();
    auto installed = updater.install(false, recorder());
    ASSERT_TRUE(installed) << installed.error().message;

    // One progress event per piece, counting up to the whole package, then "ready".
    ASSERT_GE(events.size(), 3u);
    std::uint64_t last = 0;
    // Stops one short of the end, because the last event is "ready" and has no byte counts.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i].name, "updater://progress");
      std::uint64_t done = events[i].payload["done"];
      EXPECT_GT(done, last);
      last = done;
      // A chunked answer announces no size, so there is no total to report.
      if (c.chunked) EXPECT_TRUE(events[i].payload["total"].is_null());
      else EXPECT_EQ(events[i].payload["total"], package.size());
    }
    EXPECT_EQ(last, package.size());
    EXPECT_EQ(events.back().name, "updater://ready");
    EXPECT_TRUE(events.back().payload.is_null());

    // Replaced by rename: the new bytes in a new file of mode 0755, the old file
    // whole for whoever still runs it.
    EXPECT_EQ(read(appimage), package);
    struct stat st {};
    ::stat(appimage.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(st.st_ino, old_inode);
    // The old text has 36 bytes; the rest of the zeroed buffer ends the string for the comparison.
    char old_bytes[100] = {};
    EXPECT_EQ(::pread(old_fd, old_bytes, sizeof old_bytes, 0), static_cast<ssize_t>(std::strlen(kOldAppImage)));
    EXPECT_STREQ(old_bytes, kOldAppImage);
    ::close(old_fd);
    expect_nothing_left();

    auto manifest_request = first_request("/latest.json");
    auto package_request = first_request("/pkg");
    ASSERT_TRUE(manifest_request && package_request);
    EXPECT_EQ(manifest_request->user_agent, kUserAgent);
    EXPECT_EQ(manifest_request->accept, "application/json");
    EXPECT_EQ(package_request->user_agent, kUserAgent);
    EXPECT_EQ(package_request->accept, "application/octet-stream");

    EXPECT_EQ(updater.status().current_version, "1.0.0");  // until the restart
    // A successful installation uses up the pending update, so a second call without a new check
    // has nothing to work on.
    auto again = updater.install(false, recorder());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "updater.nothing_pending");
    EXPECT_EQ(again.error().message, "没有待安装的更新");
  }
}

// Every case first finds 1.2.0 and then gets an answer that offers nothing. That second check
// succeeds, and it must also drop the update found by the first, or install() would still fetch
// it.
TEST_F(UpdaterTest, ChecksThatFindNothingNewerEmptyThePending) {
  const std::string signature = sign();
  // The manifest is turned into text at once, so the returned handler owns all it needs.
  auto answering = [](json::Value m) {
    return [text = m.dump()](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    };
  };
  const json::Value plain = {{"linux-x86_64", platform(url("/pkg"), signature)}};
  // The running version is 1.0.0. By SemVer's order 1.0.0-rc.2 comes before it, and build metadata
  // does not count, so 1.0.0+20240301 ranks as equal. The last case offers a newer version, but
  // not for an AppImage on x86_64.
  struct Case {
    const char* name;
    Handler answer;
  } cases[] = {
      {"204 No Content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; }},
      {"the same version", answering(manifest("1.0.0", plain))},
      {"an older version", answering(manifest("0.9.0", plain))},
      {"a pre-release of the running version", answering(manifest("1.0.0-rc.2", plain))},
      {"the same version with build metadata", answering(manifest("1.0.0+20240301", plain))},
      {"packages for other platforms only",
       answering(manifest("1.2.0", {{"darwin-aarch64", platform(url("/pkg"), signature)},
                                    {"linux-aarch64", platform(url("/pkg"), signature)},
                                    {"linux-x86_64-deb", platform(url("/pkg"), signature)}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(signature);
    Updater updater(config());
    auto first = updater.check();
    ASSERT_TRUE(first && *first);
    route("/latest.json", c.answer);
    auto second = updater.check();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    auto r = updater.install(false, recorder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "updater.nothing_pending");
  }
  EXPECT_EQ(hits("/pkg"), 0);
}

TEST_F(UpdaterTest, AbsentNotesAndDateAreNull) {
  // This manifest has no "platforms": the URL and the signature stand at the top level, and the
  // check accepts that form too.
  serve("/latest.json", json::Value{{"version", "1.2.0"}, {"url", url("/pkg")}, {"signature", sign()}}.dump());
  Updater updater(config());
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->to_json().dump(), R"({"version":"1.2.0","notes":null,"date":null})");
}

// The key with the kind's suffix wins over the plain one, and the plain one serves when the suffix
// listed is that of another kind, here "-rpm".
TEST_F(UpdaterTest, PrefersThePackageOfItsKind) {
  const std::string signature = sign();
  serve("/kind", package);
  serve("/plain", package);
  struct Case {
    const char* name;
    json::Value platforms;
    const char* fetched;
  } cases[] = {
      {"both listed",
       {{"linux-x86_64", platform(url("/plain"), signature)},
        {"linux-x86_64-appimage", platform(url("/kind"), signature)}},
       "/kind"},
      {"plain only",
       {{"linux-x86_64", platform(url("/plain"), signature)}, {"linux-x86_64-rpm", platform(url("/kind"), signature)}},
       "/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `seen` grows over both cases, so the proof is one more hit than before, not a fixed number.
    int before = hits(c.fetched);
    serve("/latest.json", manifest("1.2.0", c.platforms).dump());
    Updater updater(config());
    ASSERT_TRUE(updater.check());
    auto r = updater.install(false, recorder());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(hits(c.fetched), before + 1);
  }
}

TEST_F(UpdaterTest, TriesTheEndpointsInOrder) {
  // A second server without TLS. It would answer if asked, so zero hits show that the http
  // endpoint was passed over without a connection.
  Loopback<> plain;
  int plain_hits = 0;
  plain.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("{}", "application/json");
  });
  plain.start();
  publish(sign());
  serve("/broken.json", R"({"version":"1.2.0",)");
  route("/busy.json", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });

  Config c = config();
  // The list is split at commas, with or without a space after them. The way through it is: http
  // refused, 503, cut-off JSON, then a good manifest, which ends the search before /never.json.
  c.endpoints = plain.url("/latest.json") + ", " + url("/busy.json") + ", " + url("/broken.json") + ", " +
                srv.url("/latest.json", "https") + ", " + url("/never.json");
  Updater updater(c);
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*found);
  EXPECT_EQ(plain_hits, 0);
  EXPECT_EQ(hits("/busy.json"), 1);
  EXPECT_EQ(hits("/broken.json"), 1);
  EXPECT_EQ(hits("/never.json"), 0);

  // When none answers, the last one's failure is what the user reads.
  c.endpoints = url("/busy.json") + "," + url("/missing.json");
  auto failed = Updater(c).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "updater.check");
  EXPECT_NE(failed.error().message.find("404 Not Found"), std::string::npos) << failed.error().message;
}

// A check that fails says nothing about what is on offer, so the update found before it stays
// pending. A check that succeeds and finds nothing clears it instead.
TEST_F(UpdaterTest, AFailedCheckKeepsTheEarlierUpdate) {
  publish(sign());
  Updater updater(config());
  ASSERT_TRUE(updater.check());
  route("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  auto failed = updater.check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "updater.check");
  auto r = updater.install(false, recorder());
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_EQ(read(appimage), package);
}

TEST_F(UpdaterTest, BadManifestsFailTheCheck) {
  const std::string signature = sign();
  const json::Value platforms = {{"linux-x86_64", platform(url("/pkg"), signature)}};
  // Works on a fresh manifest per call, so taking one member out does not affect the other cases.
  auto without = [&](const char* member) {
    json::Value m = manifest("1.2.0", platforms);
    m.erase(member);
    return m.dump();
  };
  json::Value unparsable_date = manifest("1.2.0", platforms);
  unparsable_date["pub_date"] = "2024-03-01 08:05";
  serve("/redirected.json", manifest("1.2.0", platforms).dump());
  // The target would serve a valid manifest, so the refusal can come from nothing but the scheme.
  // The hit count after the loop confirms that the redirect was not followed.
  route("/to-http.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(srv.port) + "/redirected.json");
  });
  // `said` is a part of the expected message, not the whole. In the size case 1,048,576 blanks
  // precede a valid manifest, which leaves the length as its only defect; in the garbage case a
  // whole document is followed by a stray brace.
  struct Case {
    const char* name;
    std::string endpoint;
    std::string body;
    const char* said;
  } cases[] = {
      {"no version", "/m.json", without("version"), "missing field `version`"},
      {"not SemVer", "/m.json", manifest("1.2", platforms).dump(), "not a semantic version"},
      {"unparsable pub_date", "/m.json", unparsable_date.dump(), "pub_date"},
      {"an http package URL", "/m.json",
       manifest("1.2.0", {{"linux-x86_64", platform("http://127.0.0.1:1/pkg", signature)}}).dump(),
       "安装包地址不是 https"},
      {"trailing garbage", "/m.json", manifest("1.2.0", platforms).dump() + "\n}", "JSON"},
      {"larger than 1 MiB", "/m.json", std::string(1u << 20, ' ') + manifest("1.2.0", platforms).dump(), "larger"},
      {"a redirect to http", "/to-http.json", "", "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty body marks the case whose route is already set; serving it here would replace the
    // redirect.
    if (!c.body.empty()) serve(c.endpoint, c.body, "application/json");
    Config cfg = config();
    cfg.endpoints = url(c.endpoint);
    auto r = Updater(cfg).check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "updater.check");
    EXPECT_NE(r.error().message.find(c.said), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(hits("/redirected.json"), 0);
}

TEST_F(UpdaterTest, FollowsRedirectsOnHttps) {
  publish(sign());
  route("/moved.json", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/latest.json")); });
  // Replaces the manifest from publish() so that the package is reached by a redirect as well,
  // while /pkg itself stays as published. Both redirects keep to https, one with the library's
  // default status and one with 307.
  serve("/latest.json", manifest("1.2.0", {{"linux-x86_64", platform(url("/moved-pkg"), sign())}}).dump());
  route("/moved-pkg", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/pkg"), 307); });
  Config c = config();
  c.endpoints = url("/moved.json");
  Updater updater(c);
  ASSERT_TRUE(updater.check());
  auto r = updater.install(false, recorder());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read(appimage), package);
}

// Each case passes the check and breaks during the installation. Whatever the cause, the AppImage
// must be the same file, the cache must hold no download, and the update must no longer be
// pending.
TEST_F(UpdaterTest, InstallFailuresLeaveNothingBehind) {
  CliKey foreign;
  const std::string good = sign();
  std::string tampered = package;
  // Flips one bit in the middle and keeps the size, so no length check can catch it and the
  // signature has to.
  tampered[tampered.size() / 2] ^= 0x20;
  std::string edited_comment = good;
  // Both texts are 20 characters long, so the comment changes in content and not in length.
  // Minisign signs the trusted comment together with the signature, which is how the edit shows.
  edited_comment.replace(edited_comment.find("timestamp:1700000000"), 20, "timestamp:1800000000");
  const std::string default_comment = key.sign(package, "timestamp:1700000000\tfile:Ostrel.AppImage\thashed");

  auto bytes = [](std::string body) {
    return [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    };
  };
  // A cap of 1u << 30, or 1 GiB, keeps the limit out of the way in the cases that test something
  // else.
  struct Case {
    const char* name;
    std::string signature;
    Handler package_answer;
    std::uint64_t cap;
    const char* said;
  } cases[] = {
      {"a tampered byte", good, bytes(tampered), 1u << 30, "安装包与签名不符"},
      {"a foreign key", foreign.sign(package, "timestamp:1\tversion:1.2.0"), bytes(package), 1u << 30, "密钥 ID"},
      {"a wrong key id", with_key_id_changed(good), bytes(package), 1u << 30, "密钥 ID"},
      {"an edited trusted comment", edited_comment, bytes(package), 1u << 30, "可信注释"},
      {"an older package's signature", sign("1.1.0"), bytes(package), 1u << 30, "1.2.0"},
      {"no version in the trusted comment", default_comment, bytes(package), 1u << 30, "1.2.0"},
      {"a garbled signature", "untrusted comment: x\nnot base64\n", bytes(package), 1u << 30, "签名格式无效"},
      {"a truncated body", good,
       [this](const httplib::Request&, httplib::Response& res) {
         res.set_content_provider(
             package.size(), "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
               // Announces the full size but stops 1,000 bytes short: returning false breaks the
               // connection off. With 300,004 bytes, 299,004 would be sent, five pieces of 50,000
               // and one of 49,004.
               if (offset >= package.size() - 1000) return false;
               return sink.write(package.data() + offset, std::min<size_t>(50'000, package.size() - 1000 - offset));
             });
       },
       1u << 30, "下载安装包失败"},
      {"an announced size past the cap", good, bytes(package), 299'999, "上限"},
      {"a body past the cap without a size", good, chunked_package(), 299'999, "上限"},
      {"a missing package", good, [](const httplib::Request&, httplib::Response& res) { res.status = 404; }, 1u << 30,
       "404 Not Found"},
      {"a redirect to http", good,
       [this](const httplib::Request&, httplib::Response& res) {
         res.set_redirect("http://127.0.0.1:" + std::to_string(srv.port) + "/plain-pkg");
       },
       1u << 30, "Unsupported protocol"},
  };
  // Guards the two cap cases: with a smaller package they would no longer go over the limit.
  ASSERT_GT(package.size(), 299'999u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.signature);
    route("/pkg", c.package_answer);
    Config cfg = config();
    cfg.max_package_bytes = c.cap;
    Updater updater(cfg);
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    const ino_t inode = appimage_inode();
    auto r = updater.install(false, recorder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "updater.install");
    EXPECT_NE(r.error().message.find(c.said), std::string::npos) << r.error().message;
    expect_nothing_changed(inode);
    // A failed installation gives the update up, so trying again takes a new check.
    auto again = updater.install(false, recorder());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "updater.nothing_pending");
  }
  EXPECT_EQ(hits("/plain-pkg"), 0);
}

TEST_F(UpdaterTest, StalledServersTimeOut) {
  // Accepts the request and then sends nothing, so the client has to give up by itself, well
  // before the gate's 60 seconds are over.
  route("/stalled.json", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait(60s);
    res.status = 204;
  });
  Config c = config();
  c.endpoints = url("/stalled.json");
  auto check = Updater(c).check();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "updater.check");
  EXPECT_NE(check.error().message.find("Timeout"), std::string::npos) << check.error().message;

  publish(sign());
  route("/pkg", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(package.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call, at offset 0, sends 20,000 bytes; the next one
                               // blocks. The download is therefore under way when it stalls, and a
                               // part of it is there to be cleaned up.
                               if (offset > 0) {
                                 gate.wait(60s);
                                 return false;
                               }
                               return sink.write(package.data(), 20'000);
                             });
  });
  const ino_t inode = appimage_inode();
  Updater updater(config());
  ASSERT_TRUE(updater.check());
  auto install = updater.install(false, recorder());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().code, "updater.install");
  EXPECT_NE(install.error().message.find("Timeout"), std::string::npos) << install.error().message;
  expect_nothing_changed(inode);

  // A stop request ends the wait at once.
  Config patient = config();
  // With ten minutes of patience the idle limit cannot be what ends this download, so the error
  // must come from the stop request.
  patient.timeouts.idle = 10min;
  Updater stopped(patient);
  ASSERT_TRUE(stopped.check());
  std::stop_source stop;
  // Asks for the stop from within the event sink, at a moment when the transfer is known to have
  // begun.
  auto stop_on_first_piece = [&](const std::string&, const json::Value&) { stop.request_stop(); };
  auto cancelled = stopped.install(false, stop_on_first_piece, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "updater.install");
  EXPECT_EQ(cancelled.error().message, "已取消");
  expect_nothing_changed(inode);
}

// The refusal comes before any request or event and, unlike a failed installation, keeps the
// update pending. The second call therefore succeeds without another check.
TEST_F(UpdaterTest, ARecordingHoldsTheInstallUntilItEnds) {
  publish(sign());
  Updater updater(config());
  ASSERT_TRUE(updater.check());
  auto refused = updater.install(true, recorder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "updater.recording_in_progress");
  EXPECT_EQ(refused.error().message, "录音中不能安装更新");
  EXPECT_EQ(hits("/pkg"), 0);
  EXPECT_TRUE(events.empty());
  auto r = updater.install(false, recorder());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read(appimage), package);
}

TEST_F(UpdaterTest, AnInstallationThatCannotBeDoneDownloadsNothing) {
  // Listed under the plain key, which a configuration without a kind can match as well.
  serve("/latest.json", manifest("1.2.0", {{"linux-x86_64", platform(url("/pkg"), sign())}}).dump());
  serve("/pkg", package);
  Config no_kind = config(std::nullopt);
  Config no_appimage = config();
  no_appimage.appimage.reset();
  Config no_cache = config();
  no_cache.cache_dir.clear();
  Config bad_key = config();
  bad_key.pubkey = base64::encode("untrusted comment: k\nshort\n");
  // These three configurations can still check for updates; what they lack shows at install(),
  // before a byte of the package is asked for. The bad key differs: it already fails the check,
  // with its own error code.
  for (const Config& c : {no_kind, no_appimage, no_cache}) {
    Updater updater(c);
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    auto r = updater.install(false, recorder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "updater.install");
    EXPECT_EQ(updater.install(false, recorder()).error().code, "updater.nothing_pending");
  }
  auto r = Updater(bad_key).check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "updater.config");
  EXPECT_EQ(hits("/pkg"), 0);
  EXPECT_FALSE(stdfs::exists(cache));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copies the old value, because the pointer from getenv() may no longer hold after setenv().
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(UpdaterTest, DebAndRpmGoThroughPkexec) {
  // A pkexec of our own first on PATH: it keeps its arguments and the package it was
  // given, and fails when asked to.
  TempDir tools;
  // The script is called with the program, its option and the package path, which makes "$3" the
  // package. It copies the file while it runs, since the download is gone once install() returns.
  write_file(tools.path / "pkexec",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > \"$FAKE_PKEXEC_DIR/args\"\n"
             "cp \"$3\" \"$FAKE_PKEXEC_DIR/package\"\n"
             "if [ -n \"$FAKE_PKEXEC_FAIL\" ]; then echo 'dpkg: error processing archive' >&2; exit 2; fi\n");
  ::chmod((tools.path / "pkexec").c_str(), 0755);
  ScopedEnv path("PATH", tools.path.string() + ":" + std::getenv("PATH"));
  ScopedEnv record("FAKE_PKEXEC_DIR", tools.path.string());

  struct Case {
    PackageKind kind;
    const char* program;
    const char* option;
    bool fails;
  } cases[] = {
      {PackageKind::Deb, "dpkg", "-i", false},
      {PackageKind::Rpm, "rpm", "-U", false},
      {PackageKind::Deb, "dpkg", "-i", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.fails ? " failing" : ""));
    // Set for the failing case alone; leaving the loop body restores the variable.
    std::optional<ScopedEnv> fail;
    if (c.fails) fail.emplace("FAKE_PKEXEC_FAIL", "1");
    // An "args" file from the round before would let this one pass without pkexec having been run.
    stdfs::remove(tools.path / "args");
    serve("/latest.json",
          manifest("1.2.0", {{"linux-x86_64-" + std::string(name(c.kind)), platform(url("/pkg"), sign())}}).dump());
    serve("/pkg", package);
    Updater updater(config(c.kind));
    ASSERT_TRUE(updater.check());
    auto r = updater.install(false, recorder());
    EXPECT_EQ(r.has_value(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(r.error().code, "updater.install");
      EXPECT_NE(r.error().message.find("dpkg: error processing archive"), std::string::npos) << r.error().message;
    }
    auto args = read(tools.path / "args");
    // The script writes one argument per line, for example "dpkg", "-i" and then the path. The
    // part of the path after "download-" is not fixed, so the test compares the beginning and the
    // end.
    const std::string prefix =
        std::string(c.program) + "\n" + c.option + "\n" + (cache / "updates").string() + "/download-";
    EXPECT_EQ(args.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(args.ends_with("/package." + std::string(name(c.kind)) + "\n")) << args;
    EXPECT_EQ(read(tools.path / "package"), package);  // the verified bytes
    EXPECT_EQ(read(appimage), kOldAppImage);
    EXPECT_FALSE(stdfs::exists(cache / "updates"));
  }
}

TEST_F(UpdaterTest, AFailedWriteBesideTheAppImageLeavesItWhole) {
  publish(sign());
  Updater updater(config());
  ASSERT_TRUE(updater.check());
  // Once the download is complete, no file may grow: the copy beside the AppImage
  // fails as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ would end the process by default. With the signal ignored, a write past the limit
  // fails with EFBIG, whose text is "File too large".
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Acts on the progress event that reports the whole package, when the download's bytes are
  // through and the copy has yet to be made. Setting the limit earlier would fail the download
  // instead.
  auto full_disk_after_download = [&](const std::string& name, const json::Value& payload) {
    if (name == "updater://progress" && payload["done"] == package.size()) {
      // Starts from the old limits and lowers the soft one, so the hard limit stays and the soft
      // one can be raised again without privileges.
      rlimit none = old;
      none.rlim_cur = 0;
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
  };
  const ino_t inode = appimage_inode();
  // The limit holds for the whole process, so it is put back right after the call, before an
  // assertion can leave the test.
  auto r = updater.install(false, full_disk_after_download);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "updater.install");
  EXPECT_NE(r.error().message.find("File too large"), std::string::npos) << r.error().message;
  expect_nothing_changed(inode);
}

}  // namespace
}  // namespace ostrel::updater
