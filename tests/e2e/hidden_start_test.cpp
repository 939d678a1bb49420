// A start at login ("--hidden") beside a tray host, on a German desktop with German
// chosen: the web application works at once in the window nobody has opened, with the
// tray in the chosen language, and the window manager never sees that window until the
// user opens it from the tray.
#include "service_fixture.hpp"
#include "tray_peer.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ostrel::e2e {
namespace {

// Every window the window manager has listed as one of its clients since the watch
// began (`xprop -spy` prints the root's _NET_CLIENT_LIST at each change).
class ClientListWatch {
 public:
  explicit ClientListWatch(const Display& display)
      : env_{{"DISPLAY", display.name()}},
        spy_({"xprop", "-root", "-spy", "_NET_CLIENT_LIST"}, env_, dir_.path / "spy.txt") {
    eventually([&] { return !ids().empty(); }, 20s);
  }
  std::set<std::string> ids() const {
    std::set<std::string> found;
    const auto text = fs::read_file(dir_.path / "spy.txt").value_or("");
    static const std::regex id("0x[0-9a-f]+");
    for (auto at = std::sregex_iterator(text.begin(), text.end(), id); at != std::sregex_iterator(); ++at)
      found.insert(at->str());
    return found;
  }
  // Of those, the ones of process `pid`.
  std::set<std::string> of_process(pid_t pid) const {
    std::set<std::string> ours;
    for (const auto& window : ids()) {
      const auto prop = run_tool({"xprop", "-id", window, "_NET_WM_PID"}, env_).value_or("");
      if (prop.find("= " + std::to_string(pid) + "\n") != std::string::npos) ours.insert(window);
    }
    return ours;
  }

 private:
  std::map<std::string, std::string> env_;
  TempDir dir_;
  Child spy_;
};

class HiddenStart : public Service {};

TEST_F(HiddenStart, TheWebApplicationWorksInTheTrayInTheChosenLanguageBeforeTheWindowIsOpened) {
  TrayPeer peer(display_, bus_, true);
  auto o = options(json::Value::array({
      wait_for_frame(),
      click("link", "Konto"),
      click("button", "Anmelden"),
      wait_for("heading", kUserName, 120'000),
      invoke("settings_set", {{"key", "ui.language"}, {"value", "de-DE"}}, "chosen"),
  }));
  o.env["LANG"] = o.env["LC_ALL"] = "de_DE.UTF-8";
  o.env["LANGUAGE"] = "de_DE";
  AppProcess app(kWebApp, o);
  const auto chosen = played(app, "chosen");
  ASSERT_TRUE(chosen);
  ASSERT_EQ((*chosen)["ok"], true) << chosen->dump();
  ASSERT_EQ(double_.requests("POST /api/session"), 1);
  const auto requests_before = double_.state()["log"].size();

  ClientListWatch managed(display_);
  app.start_again(config(json::Value::array({report("hidden-page")})), {"--hidden"});
  const auto page = played(app, "hidden-page", 90s);
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["lang"], "de-DE") << page->dump();

  // The flows have run: sign-in renewed from the stored tokens opened a session, and
  // the replica's mirror asked the service for the user's notes.
  EXPECT_TRUE(eventually([&] { return double_.requests("POST /api/session") == 2; }, 60s)) << app.log_text();
  EXPECT_TRUE(eventually(
      [&] {
        const auto log = double_.state()["log"];
        for (auto i = requests_before; i < log.size(); ++i)
          if (log[i].get<std::string>().starts_with("GET /api/files")) return true;
        return false;
      },
      60s))
      << double_.state()["log"].dump() << app.log_text();
  ASSERT_TRUE(peer.wait_for_item()) << peer.describe();
  EXPECT_TRUE(eventually(
      [&] {
        return labels_of(peer.layout()) ==
               std::vector<std::string>{"Ostrel öffnen", "", "Aufnahme starten", "Pausieren", "", "Beenden"};
      },
      30s))
      << ::testing::PrintToString(labels_of(peer.layout())) << app.log_text();
  EXPECT_EQ(app.log_text().find("未报告首次绘制"), std::string::npos) << "held start-up work waited for a paint";

  EXPECT_TRUE(managed.of_process(app.pid()).empty()) << "the window manager was handed a window of ours";

  // Opened from the tray, the window shows the application it has been running.
  const int paints = occurrences(app.log_text(), "first paint at");
  ASSERT_TRUE(peer.click("Ostrel öffnen"));
  ASSERT_TRUE(eventually([&] { return app.main_window_viewable() == true; }, 30s)) << app.log_text();
  EXPECT_TRUE(eventually([&] { return occurrences(app.log_text(), "first paint at") > paints; }, 30s))
      << app.log_text();
  const auto shot = screenshot(display_, stdfs::path(OSTREL_E2E_ARTIFACTS) / "hidden-start-opened.png",
                               *main_window_id({{"DISPLAY", display_.name()}}));
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->deviation, 0.05) << "the opened window shows more than a blank page";
}

}  // namespace
}  // namespace ostrel::e2e
