// The media tools through the real client and bridge: the managed install from a
// loopback mirror and an import on a German desktop, the shipped manifest that offers
// nothing to install, the decoder opened only by the first import, and a client killed
// in the middle of a transcode.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;
const char* const kMirrorApp = OSTREL_E2E_MIRROR_APP;
const stdfs::path kStub = OSTREL_E2E_FFMPEG_STUB;

json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

std::string maps_of(pid_t pid) { return fs::read_file("/proc/" + std::to_string(pid) + "/maps").value_or(""); }

// True while the process runs; a zombie whose reaper never comes does not count.
bool running(pid_t pid) {
  auto text = fs::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The ratios of one task's "media://progress" events, in the order they came.
std::vector<json::Value> progress_of(const AppProcess& app, const std::string& task) {
  std::vector<json::Value> events;
  std::istringstream log(app.log_text());
  const std::string marker = "E2E event:media://progress ";
  for (std::string line; std::getline(log, line);) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    auto event = json::parse_strict(line.substr(at + marker.size()));
    if (event && (*event)["taskId"] == task) events.push_back(*event);
  }
  return events;
}

// Ratios that rise from the start to 1 through values in between, never falling.
void expect_rising(const std::vector<float>& ratios, const std::string& what) {
  ASSERT_FALSE(ratios.empty()) << what;
  EXPECT_LT(ratios.front(), 0.5f) << what;
  EXPECT_EQ(ratios.back(), 1.0f) << what;
  EXPECT_TRUE(std::is_sorted(ratios.begin(), ratios.end())) << what;
  EXPECT_GE(std::count_if(ratios.begin(), ratios.end(), [](float r) { return r > 0.0f && r < 1.0f; }), 3) << what;
  for (float r : ratios) EXPECT_TRUE(r >= 0.0f && r <= 1.0f) << what << ": " << r;
}

// Counts every connection made to it, whatever is said on it.
class CountingListener {
 public:
  CountingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++count_;
        ::close(c);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int count() const { return count_; }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

std::map<std::string, std::string> proxied_through(const std::string& url) {
  return {{"http_proxy", url}, {"https_proxy", url}, {"all_proxy", url}};
}

// The German desktop: GTK takes LC_NUMERIC from it, and every ratio must survive.
// The test build's manifest names the stub beside this file, served slowly by a
// loopback mirror that the client reaches as its HTTP proxy.
TEST(MediaClient, GermanDesktopSeesRatiosRiseForAnInstallAndAnImport) {
  TempDir files;
  stdfs::copy_file(kStub, files.path / "ffmpeg");
  ostrel::testing::run_tool("xz", {"-k", "-f", (files.path / "ffmpeg").string()});
  const std::string xz = *fs::read_file(files.path / "ffmpeg.xz");
  std::mutex mutex;
  std::vector<std::string> requested;
  ostrel::testing::Loopback<> mirror;
  mirror.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      requested.push_back(req.path);
    }
    res.set_content_provider(xz.size(), "application/x-xz", [&](size_t offset, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      return sink.write(xz.data() + offset, std::min<size_t>(24, xz.size() - offset));
    });
  });
  mirror.start();
  const auto tone = files.path / "Besprechung.mp3";
  ostrel::testing::run_tool(
      "ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:duration=300", "-ac", "2", "-b:a", "96k", tone.string()});

  Display display;
  json::Value config{{"mode", "script"}, {"listen", json::Value::array({"media://progress"})}};
  config["steps"] = json::Value::array({
      step("status", "media_ffmpeg_status"),
      step("install", "media_ffmpeg_install"),
      json::Value{{"sleepMs", 3000}},  // the test looks at the loaded libraries meanwhile
      step("import", "media_import_file", {{"path", tone.string()}}),
      step("installed", "media_ffmpeg_status"),
  });
  AppOptions options;
  options.display = &display;
  options.config = config.dump();
  options.env = proxied_through(mirror.url(""));
  options.env["LANG"] = "de_DE.UTF-8";
  options.env["LC_ALL"] = "de_DE.UTF-8";
  AppProcess app(kMirrorApp, options);

  ASSERT_TRUE(app.wait_for_report("install", 120s)) << app.log_text();
  const auto before_import = maps_of(app.pid());
  EXPECT_EQ(before_import.find("ostrel-decoder.so"), std::string::npos) << "the decoder is opened by the first import";
  EXPECT_EQ(before_import.find("libavcodec"), std::string::npos);
  ASSERT_TRUE(app.wait_for_report("done", 120s)) << app.log_text();
  const auto after_import = maps_of(app.pid());
  EXPECT_NE(after_import.find("ostrel-decoder.so"), std::string::npos);
  EXPECT_NE(after_import.find("libavcodec"), std::string::npos);

  auto status = (*app.wait_for_report("status"))["value"];
  EXPECT_EQ(status["canInstall"], true) << status.dump();
  EXPECT_EQ(status["installVersion"], "9.0.2-mirror");
  EXPECT_EQ(status["installSize"], stdfs::file_size(kStub));
  auto install = *app.wait_for_report("install");
  ASSERT_EQ(install["ok"], true) << install.dump();
  EXPECT_EQ(install["value"]["source"], "managed");
  EXPECT_EQ(install["value"]["version"], "9.0.2-mirror");
  const std::string url = "http://ffmpeg-mirror.invalid/e2e/ffmpeg-linux-x86_64.xz";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(requested, std::vector<std::string>{url});
  }
  EXPECT_EQ((*app.wait_for_report("installed"))["value"]["downloadedFrom"], url);

  std::vector<float> download;
  auto install_events = progress_of(app, "ffmpeg-install");
  ASSERT_GE(install_events.size(), 2u);
  EXPECT_EQ(install_events.back().dump(), R"({"taskId":"ffmpeg-install","phase":"verify","ratio":null})");
  install_events.pop_back();
  for (const auto& e : install_events) {
    EXPECT_EQ(e["phase"], "download");
    download.push_back(e["ratio"].get<float>());
  }
  EXPECT_EQ(download.front(), 0.0f);
  expect_rising(download, "install");

  auto imported = *app.wait_for_report("import");
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["value"]["title"], "Besprechung");
  EXPECT_NEAR(imported["value"]["durationMs"].get<double>(), 300'000.0, 200.0);
  std::vector<float> import;
  for (const auto& e : progress_of(app, imported["value"]["id"].get<std::string>())) {
    EXPECT_EQ(e["phase"], "import");
    import.push_back(e["ratio"].get<float>());
  }
  expect_rising(import, "import");
}

// The shipped manifest carries no digests: nothing is offered, and an install asks no
// server anything (every request would have come to the listener, the client's proxy).
TEST(MediaClient, ShippedManifestOffersNoInstallAndSendsNoRequest) {
  CountingListener proxy;
  Display display;
  json::Value config{{"mode", "script"}};
  config["steps"] =
      json::Value::array({step("status", "media_ffmpeg_status"), step("install", "media_ffmpeg_install")});
  AppOptions options;
  options.display = &display;
  options.config = config.dump();
  options.env = proxied_through(proxy.url());
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();

  auto status = (*app.wait_for_report("status"))["value"];
  EXPECT_EQ(status["canInstall"], false) << status.dump();
  EXPECT_EQ(status["installVersion"], nullptr);
  EXPECT_EQ(status["installSize"], nullptr);
  EXPECT_EQ(status["license"], nullptr);
  EXPECT_EQ((*app.wait_for_report("install"))["error"].dump(),
            R"({"code":"media.unsupported_platform","message":"当前平台没有可下载的 ffmpeg 构建:linux-x86_64"})");
  EXPECT_EQ(proxy.count(), 0);
}

// The client dies (SIGKILL) while the start-up sweep transcodes: its ffmpeg dies with
// it, and the next start converts the recording once and adopts the result.
TEST(MediaClient, KilledClientLeavesNoFfmpegAndTheNextStartConvertsOnce) {
  TempDir home_data;
  const auto data = home_data.path / "app.ostrel.client";
  const auto dir = data / "recordings" / "long";
  stdfs::create_directories(dir);
  ostrel::testing::run_tool(
      "ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=sample_rate=16000:duration=900",
                 "-ac", "1", (dir / "mixed.wav").string()});
  const auto runs = home_data.path / "ffmpeg-runs.log";
  const auto wrapper = home_data.path / "ffmpeg";
  std::ofstream(wrapper) << "#!/bin/sh\necho \"$$ $*\" >> '" << runs.string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
  stdfs::permissions(wrapper, stdfs::perms::owner_all);
  {
    auto store = store::Store::open(data / "ostrel.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->insert_recording_for({"long", "会议", "mic", 1, dir.string()}, std::nullopt));
    ASSERT_TRUE((*store)->finish_recording(
        "long", {2, 900'000, (dir / "mixed.wav").string(), stdfs::file_size(dir / "mixed.wav"), {}}));
    ASSERT_TRUE((*store)->set_setting("media.ffmpeg-path", std::optional<std::string>(wrapper.string())));
  }
  auto encodes = [&] {
    std::vector<pid_t> pids;
    std::istringstream in(fs::read_file(runs).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (line.find("libmp3lame") != std::string::npos) pids.push_back(std::stoi(line));
    return pids;
  };
  auto writing = [&] {
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(dir, ec))
      if (entry.path().filename().string().ends_with(".part.mp3") && stdfs::file_size(entry.path(), ec) > 0)
        return true;
    return false;
  };

  Display display;
  AppOptions options;
  options.display = &display;
  options.config = R"({"mode":"idle"})";
  options.env = {{"XDG_DATA_HOME", home_data.path.string()}};
  {
    AppProcess first(kE2eApp, options);
    ASSERT_TRUE(eventually([&] { return !encodes().empty() && writing(); }, 120s)) << first.output_text();
    ::kill(first.pid(), SIGKILL);
    EXPECT_EQ(first.wait_exit(10s), 128 + SIGKILL);
  }
  const auto orphan = encodes();
  ASSERT_EQ(orphan.size(), 1u);
  EXPECT_TRUE(eventually([&] { return !running(orphan[0]); }, 5s)) << "ffmpeg outlived the client";

  auto store = store::Store::open(data / "ostrel.db");
  ASSERT_TRUE(store) << store.error().message();
  AppProcess second(kE2eApp, options);
  auto adopted = [&] {
    auto row = (*store)->get_recording("long");
    return row && *row && (*row)->mixed_path == (dir / "upload.mp3").string();
  };
  ASSERT_TRUE(eventually(adopted, 240s)) << second.output_text();
  EXPECT_EQ(encodes().size(), 2u) << "converted once more, by the second start only";
  EXPECT_FALSE(stdfs::exists(dir / "mixed.wav"));
  for (pid_t pid : encodes()) EXPECT_FALSE(running(pid));
}

// The chooser a call without a title opened: the dialog that is transient for the main
// window, found while the main window bears the same name.
std::optional<std::string> chooser_window(const std::map<std::string, std::string>& env) {
  auto main = main_window_id(env);
  if (!main) return std::nullopt;
  std::ostringstream main_hex;
  main_hex << "0x" << std::hex << std::stoul(*main);
  std::istringstream ids(run_tool({"xdotool", "search", "--name", "."}, env).value_or(""));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty() || id == *main) continue;
    auto transient = run_tool({"xprop", "-id", id, "WM_TRANSIENT_FOR"}, env).value_or("");
    if (transient.find(main_hex.str()) != std::string::npos) return id;
  }
  return std::nullopt;
}

// Two names that differ only in a byte that is not UTF-8, which GLib shows alike,
// chosen together in the real chooser: each text the page gets names its own file,
// so they import as two recordings of their own lengths. The chooser bears the
// application's name.
TEST(MediaClient, TwoNamesThatShowAlikeImportAsTwoThroughTheChooser) {
  TempDir folder;
  const auto first = folder.path / "a\xE8.wav", second = folder.path / "a\xE9.wav";
  for (const auto& [file, seconds] : {std::pair{first, "1"}, std::pair{second, "2"}})
    ostrel::testing::run_tool("ffmpeg",
                              {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                               std::string("sine=sample_rate=16000:duration=") + seconds, "-ac", "1", file.string()});
  Display display;
  json::Value pick{{"name", "pick"},
                   {"command", "plugin:dialog|open"},
                   {"background", true},
                   {"args", {{"options", {{"multiple", true}, {"defaultPath", folder.path.string()}}}}}};
  json::Value config{{"mode", "script"},
                     {"listen", json::Value::array()},
                     {"steps", json::Value::array({pick, json::Value{{"await", "pick"}},
                                                   step("first", "media_import_file", {{"path", "$pick.0"}}),
                                                   step("second", "media_import_file", {{"path", "$pick.1"}})})}};
  AppOptions options;
  options.display = &display;
  options.config = config.dump();
  AppProcess app(kMirrorApp, options);
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::optional<std::string> chooser;
  ASSERT_TRUE(eventually([&] { return (chooser = chooser_window(env)).has_value(); }, 60s)) << app.log_text();
  const auto title = run_tool({"xdotool", "getwindowname", *chooser}, env).value_or("");
  EXPECT_EQ(title, "Ostrel\n");
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", *chooser}, env));
  std::this_thread::sleep_for(500ms);  // the chooser takes the focus inside its window
  // The chooser opens on the folder: every row of its list chosen at once.
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+a"}, env));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}, env));

  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();
  auto answer = [&](const std::string& name) { return app.wait_for_report(name, 1s).value_or(json::Value()); };
  const auto picked = answer("pick")["value"];
  ASSERT_EQ(picked.size(), 2u) << answer("pick");
  EXPECT_NE(picked[0], picked[1]) << "each chosen file has a text of its own";
  std::set<std::uint64_t> lengths;
  for (const char* name : {"first", "second"}) {
    const auto imported = answer(name);
    ASSERT_EQ(imported["ok"], true) << imported;
    lengths.insert(imported["value"]["durationMs"].get<std::uint64_t>());
  }
  EXPECT_EQ(lengths, (std::set<std::uint64_t>{1000, 2000})) << "two files, not one twice";
}

}  // namespace
}  // namespace ostrel::e2e
