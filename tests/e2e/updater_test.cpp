// The updater commands through the real client and bridge, against an update server on
// loopback HTTPS (cpp-httplib, a throw-away CA) with keys and signatures made by the
// minisign CLI: the check, the AppImage replacement, a refused package, the restart.
#include "harness.hpp"
#include "signing.hpp"

#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;
using updater::testing::CliKey;

// Runs the real client as a child process whose page plays a list of commands, then judges it by
// the reports in its log and by the files left on disk. step() and script() build that list as
// JSON; UpdateServer serves the manifest and the package, and its env() points the client at both.
// A test that needs the server builds it first, because the signature is made with the server's
// own key, then assigns the signature, and starts the client last. The handlers read the server's
// fields when a request comes in, so this late assignment still reaches the client.
json::Value step(const std::string& name, const char* command, bool background = false) {
  json::Value s{{"name", name}, {"command", command}, {"args", json::Value::object()}};
  if (background) s["background"] = true;
  return s;
}

std::string script(json::Value steps) {
  return json::Value{{"mode", "script"},
                     {"steps", std::move(steps)},
                     {"listen", json::Value::array({"updater://progress", "updater://ready"})}}
      .dump();
}

std::string file_bytes(const stdfs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so a caller that needs the
  // content has to check for that itself.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The update service: a manifest for version 2.0.0 with one AppImage package.
struct UpdateServer {
  // Declared before srv, whose initialiser takes the certificate and key paths from it; members
  // are built in the order they are declared.
  ostrel::testing::TestCa ca;
  ostrel::testing::Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  CliKey key;
  std::string package;
  // May still be empty after construction: it is read at each manifest request, so it has to be
  // set before the client makes its check.
  std::string signature;
  std::string package_path = "/pkg";  // where the manifest sends the download

  UpdateServer(std::string package_bytes, std::string signature_text)
      : package(std::move(package_bytes)), signature(std::move(signature_text)) {
    // The handlers capture this, so the object must stay where it was built and not be copied or
    // moved.
    srv.server.Get("/client/release/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Built anew for each request, which lets a test change package_path or signature after the
      // server has started.
      json::Value entry{{"url", srv.url(package_path, "https")}, {"signature", signature}};
      json::Value manifest{{"version", "2.0.0"},
                           {"notes", "Faster uploads"},
                           {"pub_date", "2026-03-01T08:05:09Z"},
                           {"platforms", {{"linux-x86_64-appimage", entry}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    srv.server.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    srv.start();
  }

  // Returned by value, so a test can add entries or replace one, as the stalled manifest does with
  // the endpoint.
  std::map<std::string, std::string> env(const stdfs::path& appimage) const {
    return {{"OSTREL_TEST_UPDATE_ENDPOINT", srv.url("/client/release/latest.json", "https")},
            {"OSTREL_TEST_UPDATE_PUBKEY", key.pub_base64()},
            {"OSTREL_TEST_CA_FILE", ca.ca.string()},
            {"OSTREL_TEST_UPDATE_KIND", "appimage"},
            {"APPIMAGE", appimage.string()}};
  }
};

TEST(Updater, WithoutSettingsNothingIsConfigured) {
  Display display;
  AppOptions options;
  options.display = &display;
  options.config = script(json::Value::array(
      {step("status", "updater_status"), step("check", "updater_check"), step("install", "updater_install")}));
  AppProcess app(kE2eApp, options);
  // An ASSERT, because the lines below dereference reports without a check.
  ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
  EXPECT_EQ((*app.wait_for_report("status"))["value"],
            (json::Value{{"configured", false}, {"currentVersion", "1.0.0"}}));
  EXPECT_EQ((*app.wait_for_report("check"))["error"],
            (json::Value{{"code", "updater.not_configured"}, {"message", "未配置更新源"}}));
  // The failed check found no update, so install answers that nothing is pending and does not
  // repeat the missing configuration.
  EXPECT_EQ((*app.wait_for_report("install"))["error"]["code"], "updater.nothing_pending");
}

// The package is the restart helper: installed over $APPIMAGE, it is what app_restart
// starts, and it reports what it inherited before it starts the client again.
TEST(Updater, InstallReplacesTheAppImageAndTheRestartRunsTheNewFile) {
  const std::string helper = file_bytes(OSTREL_E2E_RESTART_HELPER);
  // An unreadable helper would come back as an empty string and be signed and served as a package
  // of no bytes.
  ASSERT_FALSE(helper.empty());
  UpdateServer server(helper, "");
  server.signature = server.key.sign(helper, "timestamp:1 version:2.0.0");
  TempDir place;
  const stdfs::path appimage = place.path / "Ostrel.AppImage";
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the client starts.
  std::ofstream(appimage) << "the old build";
  const stdfs::path fd_report = place.path / "fds.txt";

  Display display;
  SessionBus bus;
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.env = server.env(appimage);
  // These three are meant for the helper, which gets them through the client's environment;
  // without the report or the next program it exits with 2.
  options.env["OSTREL_TEST_FD_REPORT"] = fd_report.string();
  options.env["OSTREL_TEST_NEXT"] = kE2eApp;
  // The helper copies this over OSTREL_E2E_CONFIG, so the second client plays another script. No
  // step of the first script is called "after", so that report can come only from the restarted
  // client.
  options.env["OSTREL_TEST_NEXT_CONFIG"] = script(json::Value::array({step("after", "updater_status")}));
  // Nothing below waits for "done" or for an answer to the restart step, since the client may be
  // gone before it can report either.
  options.config =
      script(json::Value::array({step("status", "updater_status"), step("check", "updater_check"),
                                 step("install", "updater_install"), step("restart", "app_restart", true)}));
  AppProcess app(kE2eApp, options);

  auto installed = app.wait_for_report("install");
  ASSERT_TRUE(installed) << app.log_text();
  EXPECT_EQ((*app.wait_for_report("status"))["value"],
            (json::Value{{"configured", true}, {"currentVersion", "1.0.0"}}));
  // The date is not passed on as written: 2026-03-01T08:05:09Z arrives with a space for the T, the
  // hour without its leading zero, a fraction and a numeric offset.
  EXPECT_EQ(
      (*app.wait_for_report("check"))["value"],
      (json::Value{{"version", "2.0.0"}, {"notes", "Faster uploads"}, {"date", "2026-03-01 8:05:09.0 +00:00:00"}}));
  EXPECT_TRUE((*installed)["ok"].get<bool>()) << installed->dump();
  EXPECT_TRUE(app.wait_for_report("event:updater://ready"));
  // The last progress event counts every byte of the announced size.
  const std::string log = app.log_text();
  const auto last = log.rfind("E2E event:updater://progress ");
  ASSERT_NE(last, std::string::npos);
  // 29 is the length of the text searched for, with its trailing space. With the match at 100 and
  // the line break at 160, this takes 31 characters from 129. Without a line break the length is
  // huge and substr stops at the end of the log.
  const auto progress = json::parse_strict(log.substr(last + 29, log.find('\n', last) - last - 29));
  ASSERT_TRUE(progress);
  EXPECT_EQ((*progress)["done"], helper.size());
  EXPECT_EQ((*progress)["total"], helper.size());

  // The restarted process is the helper's client: it runs its own script and owns the
  // instance name, and the helper inherited nothing beyond the standard streams.
  auto after = app.wait_for_report("after");
  ASSERT_TRUE(after) << app.log_text() << app.output_text();
  struct stat st {};
  ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
  // The mask drops the file type bits. The old file was written as plain text without execute
  // permission, so 0755 has to come from the install, and the restart needs it to run the file.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(file_bytes(appimage), helper);
  // The helper leaves out the descriptor it lists the directory with. One leaked descriptor, say
  // 5, would add a line "5" and fail the comparison.
  EXPECT_EQ(file_bytes(fd_report), "0\n1\n2\n");
  // A zero wait only looks: the process the harness started must still be running, as the helper's
  // execv keeps the process and swaps its program.
  EXPECT_FALSE(app.wait_exit(0ms)) << "the process ended instead of starting again";
  EXPECT_EQ(app.launch_again({"ostrel://after-update"}), 0);
  EXPECT_TRUE(app.wait_for_log("收到深链:ostrel://after-update")) << app.log_text();
}

// A signature over other bytes, one whose trusted comment names an older version, and
// one by a foreign key: nothing is installed, and the update is gone.
TEST(Updater, APackageThatDoesNotVerifyLeavesTheAppImageAsItWas) {
  const std::string package = "#!/bin/sh\necho new\n";
  // Its public half is not given to the client, which gets the one from server.key.
  CliKey foreign;
  struct Case {
    const char* name;
    // A function and not a string, because the first two cases sign with the key of a server that
    // is built only inside the loop.
    std::function<std::string(const UpdateServer&)> signature;
  } cases[] = {
      {"other bytes", [&](const UpdateServer& s) { return s.key.sign(package + "x", "timestamp:1 version:2.0.0"); }},
      {"an older version", [&](const UpdateServer& s) { return s.key.sign(package, "timestamp:1 version:1.5.0"); }},
      {"a foreign key", [&](const UpdateServer&) { return foreign.sign(package, "timestamp:1 version:2.0.0"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server(package, "");
    server.signature = c.signature(server);
    TempDir place;
    const stdfs::path appimage = place.path / "Ostrel.AppImage";
    // The mode set below, 0700, differs from the 0755 of a successful install, so a changed mode
    // would show even if the content were the same.
    std::ofstream(appimage) << "the old build";
    ::chmod(appimage.c_str(), 0700);

    Display display;
    AppOptions options;
    options.display = &display;
    options.env = server.env(appimage);
    // The second install shows that a refused package also drops the pending update.
    options.config = script(json::Value::array(
        {step("check", "updater_check"), step("install", "updater_install"), step("again", "updater_install")}));
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
    // The check still offers the update; the signature is refused only at the install.
    EXPECT_EQ((*app.wait_for_report("check"))["value"]["version"], "2.0.0");
    EXPECT_EQ((*app.wait_for_report("install"))["error"]["code"], "updater.install");
    EXPECT_EQ((*app.wait_for_report("again"))["error"]["code"], "updater.nothing_pending");
    EXPECT_FALSE(app.wait_for_report("event:updater://ready", 0ms));
    EXPECT_EQ(file_bytes(appimage), "the old build");
    struct stat st {};
    ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries: 1 is the AppImage alone.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(place.path), stdfs::directory_iterator()), 1)
        << "a temporary file was left beside the AppImage";
  }
}

// A server that stops answering, before the manifest or in the middle of the package:
// the commands answer within the idle bound with their error, and nothing is installed.
TEST(Updater, AStalledServerGivesAClearErrorAndInstallsNothing) {
  const std::string package(200'000, 'p');
  struct Case {
    const char* name;
    bool manifest_stalls;  // else the package stalls after its first piece
  } cases[] = {{"the manifest", true}, {"the package", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Locals are destroyed in reverse order: the client first, then opener frees the waiting
    // handlers, then the server goes, and the gate last. The gate must outlive the server because
    // its handlers wait on it.
    ostrel::testing::Gate gate;
    UpdateServer server(package, "");
    server.signature = server.key.sign(package, "timestamp:1 version:2.0.0");
    // Opened before the server stops, so no handler outlives the test.
    struct Opener {
      ostrel::testing::Gate& gate;
      // Done in a destructor so that the gate also opens when a failed ASSERT leaves the test
      // early.
      ~Opener() { gate.open(); }
    } opener{gate};
    if (c.manifest_stalls) {
      // This route and the next are added to a running server, but before the client starts, so no
      // request arrives meanwhile.
      server.srv.server.Get("/stalled.json", [&](const httplib::Request&, httplib::Response& res) {
        gate.wait(60s);
        res.status = 204;
      });
    }
    server.package_path = "/stalled-pkg";
    server.srv.server.Get("/stalled-pkg", [&](const httplib::Request&, httplib::Response& res) {
      // The full 200,000 bytes are announced but 20,000 sent, so the client knows that more is due
      // and cannot take the first piece for the whole.
      res.set_content_provider(package.size(), "application/octet-stream",
                               [&](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The offset is what has been sent so far: 0 on the first call,
                                 // 20,000 on the second, which waits and then returns false to
                                 // break off the transfer.
                                 if (offset > 0) {
                                   gate.wait(60s);
                                   return false;
                                 }
                                 return sink.write(package.data(), 20'000);
                               });
    });
    TempDir place;
    const stdfs::path appimage = place.path / "Ostrel.AppImage";
    std::ofstream(appimage) << "the old build";

    Display display;
    AppOptions options;
    options.display = &display;
    options.env = server.env(appimage);
    // Far below the 60 seconds the handlers wait, so it is the client that gives up first.
    options.env["OSTREL_TEST_UPDATE_IDLE_MS"] = "1500";
    if (c.manifest_stalls) options.env["OSTREL_TEST_UPDATE_ENDPOINT"] = server.srv.url("/stalled.json", "https");
    options.config = script(json::Value::array(
        {step("check", "updater_check"), step("install", "updater_install"), step("again", "updater_install")}));
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("done", 60s)) << app.log_text();
    const json::Value check = *app.wait_for_report("check");
    // Where the stall hits decides which command fails: without a manifest the check does and
    // nothing becomes pending; with one, the check succeeds and the install fails.
    if (c.manifest_stalls) {
      EXPECT_EQ(check["error"]["code"], "updater.check") << check.dump();
      EXPECT_EQ((*app.wait_for_report("install"))["error"]["code"], "updater.nothing_pending");
    } else {
      EXPECT_EQ(check["value"]["version"], "2.0.0") << check.dump();
      const json::Value install = *app.wait_for_report("install");
      EXPECT_EQ(install["error"]["code"], "updater.install") << install.dump();
      EXPECT_TRUE(install["error"]["message"].is_string() && !install["error"]["message"].get<std::string>().empty());
      EXPECT_EQ((*app.wait_for_report("again"))["error"]["code"], "updater.nothing_pending");
    }
    EXPECT_FALSE(app.wait_for_report("event:updater://ready", 0ms));
    EXPECT_EQ(file_bytes(appimage), "the old build");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(place.path), stdfs::directory_iterator()), 1);
    const stdfs::path downloads = app.home() / "cache" / "updates";
    // The existence test must come first, as is_empty throws for a path that does not exist.
    EXPECT_TRUE(!stdfs::exists(downloads) || stdfs::is_empty(downloads)) << "a download was left in the cache";
  }
}

}  // namespace
}  // namespace ostrel::e2e
