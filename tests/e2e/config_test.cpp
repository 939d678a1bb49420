// The application configuration in the real client: the access authority through the
// real bridge (main window, a subframe, the run-time widget window), the frameless
// main window under a real window manager, the served content-security policy, the
// asset scope over real folders and a long byte range served while commands answer.
#include "harness.hpp"
#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

// The allow-list keys of the reviewed golden file of the resolved configuration.
std::vector<std::string> allow_list_keys() {
  std::istringstream golden(fs::read_file(OSTREL_CONFIG_GOLDEN).value());
  std::vector<std::string> keys;
  bool in_list = false;
  // A line starting with "# " opens a section, which lasts until the next such line; only the
  // lines under "# allow-list" are taken.
  for (std::string line; std::getline(golden, line);) {
    if (line.starts_with("# ")) in_list = line == "# allow-list";
    else if (in_list && !line.empty()) {
      // The key is the text before the first space. Without a space, find gives npos and the whole
      // line is the key.
      auto key = line.substr(0, line.find(' '));
      // Only neighbouring repeats are merged: "a x" and "a y" in a row give one "a". The golden
      // file must therefore keep the lines of a key together.
      if (keys.empty() || keys.back() != key) keys.push_back(key);
    }
  }
  return keys;
}

// Points the X tools at the test's own display; PATH goes along so that they can be found by name.
std::map<std::string, std::string> display_env(const Display& display) {
  return {{"DISPLAY", display.name()}, {"PATH", std::getenv("PATH")}};
}

// A missing report shows all the client wrote: its log and, after a crash, why.
json::Value report(const AppProcess& app, std::string_view name) {
  // A non-fatal check, since a function that returns a value cannot use ASSERT. A missing report
  // fails the test and then reads as null, so the checks after it still run.
  auto value = app.wait_for_report(name);
  EXPECT_TRUE(value) << "no report " << name << "\n" << app.output_text();
  return value.value_or(json::Value());
}

// One client run goes through three callers in turn: the main window, a subframe inside it and the
// widget window. Each is judged by what its script reports back.
TEST(Access, TheAuthorityDecidesEveryShellCallByTheDeliveringWindow) {
  Display display;
  const auto keys = allow_list_keys();
  // Pins the length of the list, so a parse that finds nothing cannot pass as "nothing refused". A
  // change to the allow-list needs this number and the text below changed too.
  ASSERT_EQ(keys.size(), 135u);
  AppOptions options;
  options.display = &display;
  json::Value config{{"mode", "access"}, {"keys", keys}};
  options.config = config.dump();
  AppProcess app(kE2eApp, options);

  EXPECT_EQ(report(app, "main-refused"), json::Value::array()) << "all 135 are admitted from main";
  auto off = report(app, "main-off-list");
  EXPECT_EQ(off["setTitle"]["error"], "Command plugin:window|set_title not allowed in window main");
  EXPECT_EQ(off["dialogSave"]["error"], "Command plugin:dialog|save not allowed in window main");
  EXPECT_EQ(off["updaterCheck"]["error"], "Command plugin:updater|check not allowed in window main");
  // The command is looked up as it was sent: neither the extra "core:" nor, in the next check, a
  // capital letter is folded away, and the refusal quotes the name unchanged.
  EXPECT_EQ(off["keptCore"]["error"], "Command plugin:core:window|show not allowed in window main");
  EXPECT_EQ(off["upperCase"]["error"], "Command plugin:Window|show not allowed in window main");
  // Admitted and served by its component.
  auto version = report(app, "main-granted-app-version");
  EXPECT_EQ(version["ok"], true) << version.dump();
  EXPECT_FALSE(version["value"].get<std::string>().empty());

  auto subframe = report(app, "subframe");
  EXPECT_FALSE(subframe["bridgeInFrame"].get<bool>()) << "the bridge is injected into the top frame only";
  EXPECT_FALSE(subframe["hasHandler"].get<bool>())
      << "the handler lives in the bridge's own script world, which no page's script reaches: " << subframe.dump();
  // A report that must not come can only be waited for. One second keeps the test short, and the
  // log is searched again at the end for a late one.
  EXPECT_FALSE(app.wait_for_report("subframe-ran", 1s)) << "a subframe's call ran";

  EXPECT_TRUE(report(app, "open-widget")["ok"].get<bool>());
  // The widget window has its own, far shorter list. The arrays are compared element by element,
  // so the order counts as well.
  auto admitted = report(app, "widget-admitted");
  EXPECT_EQ(admitted, json::Value::array({"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                          "plugin:event|unlisten", "plugin:window|start_dragging"}));
  EXPECT_EQ(report(app, "widget-close")["error"], "Command plugin:window|close not allowed in window widget");
  // The program's own commands are not looked up: this one fails on its arguments.
  auto own = report(app, "widget-recording-start");
  EXPECT_NE(own["error"].dump().find("missing required key args"), std::string::npos) << own.dump();
  // This report carries null as its value; a missing one would already have failed inside
  // report(). It has to come before the window search, which means nothing until the widget's
  // script has finished.
  ASSERT_TRUE(report(app, "widget-done").is_null());
  // The refused close changed nothing: the widget window is still there.
  auto widget = run_tool({"xdotool", "search", "--name", "^Ostrel widget$"}, display_env(display));
  // xdotool prints the id of each window it finds, so empty output means that none has this title.
  // The anchors keep longer titles from matching.
  ASSERT_TRUE(widget);
  EXPECT_FALSE(widget->empty()) << "the widget window closed";
  // By now the whole scenario has run, so this also catches a subframe call that was answered
  // after the one-second wait above.
  EXPECT_EQ(app.log_text().find("E2E subframe-ran"), std::string::npos);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Gives nullopt when the tool fails. A field absent from its output becomes -1, which no real size
// can be, though a position can.
std::optional<Geometry> geometry(const Display& display, const std::string& window) {
  auto out = run_tool({"xdotool", "getwindowgeometry", "--shell", window}, display_env(display));
  if (!out) return std::nullopt;
  Geometry g;
  std::smatch m;
  auto field = [&](const char* name) {
    // The sign is optional because a window pushed past the left or top of the screen has a
    // negative position.
    std::regex re(std::string(name) + "=(-?\\d+)");
    return std::regex_search(*out, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = field("X");
  g.y = field("Y");
  g.width = field("WIDTH");
  g.height = field("HEIGHT");
  return g;
}

// One press, move in steps and release of the primary button, as a user drags.
void drag(const Display& display, int from_x, int from_y, int to_x, int to_y) {
  auto env = display_env(display);
  run_tool({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y)}, env);
  // The pauses let the client and the window manager handle the pointer's arrival before the
  // press, and the press before the first movement.
  std::this_thread::sleep_for(300ms);
  run_tool({"xdotool", "mousedown", "1"}, env);
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 10; ++step) {
    // Multiplying before dividing keeps the integer steps from adding up an error: 300 to 420 goes
    // 312, 324 and so on, and step 10 lands exactly on the target.
    run_tool({"xdotool", "mousemove", std::to_string(from_x + (to_x - from_x) * step / 10),
              std::to_string(from_y + (to_y - from_y) * step / 10)},
             env);
    std::this_thread::sleep_for(50ms);
  }
  run_tool({"xdotool", "mouseup", "1"}, env);
  std::this_thread::sleep_for(300ms);
}

TEST(MainWindow, FramelessAtItsSizeWithLimitsADragRegionAndResizableEdges) {
  Display display;
  AppOptions options;
  options.display = &display;
  options.config = R"({"mode":"idle"})";
  AppProcess app(kE2eApp, options);
  // The window is looked up and measured only after the page has reported, so its properties and
  // first size are in place.
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  auto env = display_env(display);
  auto found = main_window_id(env);
  ASSERT_TRUE(found);
  const std::string window = *found;

  auto props = run_tool({"xprop", "-id", window, "_NET_WM_NAME", "_MOTIF_WM_HINTS", "_NET_WM_ICON"}, env).value_or("");
  // In these hints the first number says which fields count, here the decorations, and the third
  // gives the decorations themselves: none.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << "decorations off\n"
                                                                                               << props;
  EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props.substr(0, 300);
  // xprop prints the properties in the order they were asked for, so the title has to be the first
  // line.
  EXPECT_TRUE(props.starts_with("_NET_WM_NAME(UTF8_STRING) = \"Ostrel\"\n")) << props.substr(0, 300);
  auto start = geometry(display, window);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->width, 1200);
  EXPECT_EQ(start->height, 800);

  // Asks for less than the minimum. The window manager applies the request in its own time, so the
  // result is polled until it settles at 960 x 640.
  run_tool({"xdotool", "windowsize", window, "100", "100"}, env);
  EXPECT_TRUE(eventually(
      [&] {
        auto g = geometry(display, window);
        return g && g->width == 960 && g->height == 640;
      },
      10s))
      << "the minimum size did not hold";

  // The drag region along the top moves the window with the pointer.
  auto before = geometry(display, window).value();
  // Pressed 300 px across and 20 px down in the window, then moved by 120 and 90. The window must
  // move by the same amounts, give or take 8 px.
  drag(display, before.x + 300, before.y + 20, before.x + 420, before.y + 110);
  EXPECT_TRUE(eventually(
      [&] {
        auto g = geometry(display, window);
        return g && std::abs(g->x - (before.x + 120)) <= 8 && std::abs(g->y - (before.y + 90)) <= 8;
      },
      10s))
      << "the window did not follow the drag";

  // The band along the right edge resizes the frameless window.
  auto placed = geometry(display, window).value();
  // Starts 2 px inside the right edge at half height, clear of the corners, and ends 148 px beyond
  // it, a pull of 150 px. From a width of 960 the result may lie between 1090 and 1120.
  drag(display, placed.x + placed.width - 2, placed.y + placed.height / 2, placed.x + placed.width + 148,
       placed.y + placed.height / 2);
  EXPECT_TRUE(eventually(
      [&] {
        auto g = geometry(display, window);
        return g && g->width >= placed.width + 130 && g->width <= placed.width + 160;
      },
      10s))
      << "the right edge did not resize the window";
}

// The count of a source in a directive of a policy text, and the directive's sources.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::istringstream in(policy);
  // Splits at the semicolons and takes the first word as the directive: "font-src 'self'; sandbox"
  // gives font-src with 'self' and sandbox with an empty text. If a directive is repeated, the
  // last one stays.
  for (std::string part; std::getline(in, part, ';');) {
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    auto space = part.find(' ');
    out[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
  }
  return out;
}

TEST(Policy, ServedPagesCarryFreshNoncesAndTheBrowserHoldsToThePolicy) {
  Display display;
  constexpr const char* kImage = "data/app.ostrel.client/recordings/r1/cover.png";
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
      "\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47"
      "\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      70);
  AppOptions options;
  options.display = &display;
  // The same relative path is used twice: in files to put the image in place, and behind $HOME to
  // tell the page where it is.
  options.config = std::string(R"({"mode":"csp","image":"$HOME/)") + kImage + R"("})";
  options.files = {{kImage, png}};
  AppProcess app(kE2eApp, options);
  auto csp = report(app, "csp");

  EXPECT_TRUE(csp["pageNonce"].is_string() && !csp["pageNonce"].get<std::string>().empty()) << "the nonced script ran";
  EXPECT_FALSE(csp["dynamicRan"].get<bool>()) << "an inline script without nonce ran";
  EXPECT_TRUE(csp["noncedDynamicRan"].get<bool>());
  EXPECT_EQ(csp["evalResult"], 42);
  EXPECT_EQ(csp["styled"], "rgb(1, 2, 3)");
  EXPECT_EQ(csp["inline"], "rgb(4, 5, 6)") << "inline styles are allowed";
  EXPECT_EQ(csp["assetImage"], "loaded");
  EXPECT_EQ(csp["assetFetch"]["value"], 200) << csp["assetFetch"].dump();
  EXPECT_FALSE(csp["fontHttps"]["ok"].get<bool>());

  // A multiset, because the checks below count how often each directive was violated, not just
  // whether it was.
  std::multiset<std::string> violated;
  for (const auto& v : csp["violations"]) violated.insert(v["directive"].get<std::string>());
  // The browser may name either the element directive or the general one, so the two are added up.
  // The single violation is the inline script without a nonce.
  EXPECT_EQ(violated.count("script-src-elem") + violated.count("script-src"), 1u) << csp["violations"].dump();
  EXPECT_EQ(violated.count("font-src"), 1u) << "only the https font is blocked: " << csp["violations"].dump();
  for (const auto& v : csp["violations"]) {
    if (v["directive"] == "font-src") {
      EXPECT_NE(v["blocked"].get<std::string>().find("https://fonts.ostrel.invalid"), std::string::npos);
    }
  }
  // Nothing may be blocked among the styles, the asset image and the asset fetch, whichever form
  // of the style directive the browser would name.
  EXPECT_EQ(violated.count("style-src") + violated.count("style-src-attr") + violated.count("style-src-elem") +
                violated.count("img-src") + violated.count("connect-src"),
            0u)
      << csp["violations"].dump();

  auto policy = directives(csp["policy"].get<std::string>());
  // Has to come before the lookups below, since [] on a map adds an empty entry for a name it
  // lacks and would change the size.
  EXPECT_EQ(policy.size(), 7u) << csp["policy"];
  // Browsers ignore 'unsafe-inline' in a directive that also holds a nonce or a hash, so either
  // one here would turn off the page's inline styles.
  EXPECT_EQ(policy["style-src"], "'self' 'unsafe-inline'") << "no nonce or hash beside 'unsafe-inline'";
  // regex_match covers the whole text, so the sources must stand in this order, with one numeric
  // nonce and at least one hash after it.
  EXPECT_TRUE(std::regex_match(policy["script-src"], std::regex(R"('self' 'unsafe-eval' 'nonce-\d+' 'sha256-.*)")))
      << policy["script-src"];
  EXPECT_NE(policy["connect-src"].find("asset:"), std::string::npos);
  EXPECT_NE(csp["policy"], csp["secondPolicy"]) << "two responses carry the same nonce";
}

TEST(AssetScope, OnlyTheRecordingsAndAudioFoldersAreServed) {
  Display display;
  const std::string d = "data/app.ostrel.client/";
  AppOptions options;
  options.display = &display;
  // Each file that must stay out of reach really exists, so a refusal by plain path or by ".." is
  // not just a file that was not found.
  options.files = {{d + "recordings/r1/mic.wav", "RIFF"},
                   {d + "users/u1/audio/f.mp3", "ID3"},
                   {d + "users/a/b/audio/deep.mp3", "ID3"},
                   {d + "ostrel.db.copy", "secret"},
                   {"outside/secret", "secret"}};
  // The link lies in a served folder but leads out of it, so a check of the path's text alone
  // would let it through.
  options.symlinks = {{d + "recordings/r1/link", "outside/secret"}};
  // Paths are written as the page sends them: already percent-encoded.
  const std::string home = "$HOME/";
  // "%2e%2e" becomes ".." after one decoding, "%252e%252e" only after two. In "nul", a name cut at
  // the zero byte would be mic.wav, which is served, so the path has to be refused as a whole.
  json::Value paths{
      {"recording", home + d + "recordings/r1/mic.wav"},
      {"audio", home + d + "users/u1/audio/f.mp3"},
      {"dot-dot", home + d + "recordings/r1/../../ostrel.db.copy"},
      {"encoded-dot-dot", home + d + "recordings/r1/%2e%2e/%2e%2e/ostrel.db.copy"},
      {"double-encoded", home + d + "recordings/r1/%252e%252e/%252e%252e/ostrel.db.copy"},
      {"nul", home + d + "recordings/r1/mic.wav%00.png"},
      {"symlink-out", home + d + "recordings/r1/link"},
      {"two-levels", home + d + "users/a/b/audio/deep.mp3"},
      {"outside", home + "outside/secret"},
  };
  options.config = json::Value{{"mode", "assets"}, {"paths", paths}}.dump();
  AppProcess app(kE2eApp, options);
  auto outcomes = report(app, "assets");
  // The positive cases show that the scheme works in this run; without them, refusing everything
  // would pass.
  for (auto name : {"recording", "audio"}) EXPECT_EQ(outcomes[name]["value"], "served") << name << outcomes.dump();
  for (auto name : {"dot-dot", "encoded-dot-dot", "double-encoded", "nul", "symlink-out", "two-levels", "outside"})
    EXPECT_FALSE(outcomes[name]["ok"].get<bool>()) << name << " was served: " << outcomes.dump();
}

// VmHWM of a process in KiB.
long peak_kib(pid_t pid) {
  // The kernel keeps VmHWM as the highest resident size so far. stol skips the blanks after the
  // six characters of the label and stops at the unit; 0 means that the line could not be read.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

TEST(AssetScheme, ALongRangeOfALargeRecordingIsStreamedOffTheUiThread) {
  Display display;
  constexpr std::uint64_t kSize = 300ull * 1024 * 1024;
  const std::string rel = "data/app.ostrel.client/recordings/big/mixed.wav";
  AppOptions options;
  options.display = &display;
  // A 44-byte header; the rest of the 300 MB is a hole in the file (zeros).
  options.files = {{rel, std::string("RIFF\xff\xff\xff\xff"
                                     "WAVEfmt ",
                                     16) +
                             std::string(28, '\0')}};
  // Both ends of a byte range are included. From 44 to kSize - 2 it skips the header and the very
  // last byte, which leaves kSize - 45 = 314,572,755 bytes, the length checked below.
  options.config =
      json::Value{{"mode", "bigrange"}, {"path", "$HOME/" + rel}, {"range", "bytes=44-" + std::to_string(kSize - 2)}}
          .dump();
  // Must name the same path as files does: the 44 bytes written there are stretched to the full
  // size.
  options.sizes = {{rel, kSize}};
  AppProcess app(kE2eApp, options);
  ASSERT_TRUE(app.wait_for_report("bigrange-ready")) << app.log_text();
  // Taken once the page is ready and before the result is awaited. The peak never falls by itself,
  // so what it gains from here on belongs to the transfer and not to start-up.
  const long before = peak_kib(app.pid());
  // Twice the 90 s allowed below, so a transfer that is merely slow still reports and fails with
  // its figures.
  auto result = app.wait_for_report("bigrange", 180s);
  ASSERT_TRUE(result) << app.log_text();
  EXPECT_EQ((*result)["status"], 206);
  EXPECT_EQ((*result)["contentRange"], "bytes 44-" + std::to_string(kSize - 2) + "/" + std::to_string(kSize));
  EXPECT_EQ((*result)["length"], kSize - 45);
  // Rounds are commands answered while the range was read. With hardly any of them, the median and
  // the percentiles below would say nothing.
  EXPECT_GT((*result)["rounds"].get<int>(), 3) << "no command ran during the transfer";
  // Read on the UI thread, the range held every command for the whole read. Streamed,
  // commands answer within a frame or two; a small loaded machine delays some, never
  // for most of the transfer. The latency goal itself is measured by bench/host.
  EXPECT_LT((*result)["median_ms"].get<double>(), 50.0) << result->dump();
  EXPECT_LT((*result)["p90_ms"].get<double>(), 200.0) << result->dump();
  // Measured against the transfer's own length: in one of 20 s, a single command may take up to 5
  // s.
  EXPECT_LT((*result)["max_ms"].get<double>(), (*result)["total_ms"].get<double>() / 4) << result->dump();
  // Both figures are in KiB, so the limit is 100 MiB, a third of the range; holding all of it
  // would go well past that.
  EXPECT_LT(peak_kib(app.pid()) - before, 100 * 1024) << "the range was held in memory";
  // Paced by a round trip to the page every 256 KiB, the range took 100 s and more; read
  // ahead within a window, even a small loaded machine reads it faster.
  EXPECT_LT((*result)["total_ms"].get<double>(), 90'000.0) << result->dump();
  // Leaves the figures in the test's output on a pass too. The length is in decimal megabytes, so
  // the 300 MiB file shows as 315 MB.
  std::printf("%.0f MB in %.0f ms, commands p50 %.0f ms, p90 %.0f ms\n", (*result)["length"].get<double>() / 1e6,
              (*result)["total_ms"].get<double>(), (*result)["median_ms"].get<double>(),
              (*result)["p90_ms"].get<double>());
}

}  // namespace
}  // namespace ostrel::e2e
