// The tray's texts come from the web application: at start it hands the labels of the
// desktop's language to the shell, and a real tray host on the private bus shows them.
#include "harness.hpp"
#include "tray_peer.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

const char* const kWebApp = OSTREL_E2E_WEB_APP;

struct Language {
  const char* locale;
  std::vector<std::string> menu;
};

class TrayLabels : public ::testing::TestWithParam<Language> {};

TEST_P(TrayLabels, TheMenuSpeaksTheDesktopsLanguage) {
  const auto& language = GetParam();
  Display display;
  SessionBus bus;
  TrayPeer peer(display, bus, true);
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.env = {{"LANG", std::string(language.locale) + ".UTF-8"},
                 {"LC_ALL", std::string(language.locale) + ".UTF-8"},
                 {"LANGUAGE", language.locale}};
  AppProcess app(kWebApp, options);
  ASSERT_TRUE(app.wait_for_report("web-ready", 120s)) << app.log_text();
  ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
  EXPECT_TRUE(eventually([&] { return labels_of(peer.layout()) == language.menu; }, 30s))
      << "the menu shows: " << ::testing::PrintToString(labels_of(peer.layout())) << "\n"
      << app.log_text();
  EXPECT_EQ(app.log_text().find("shell_set_labels failed"), std::string::npos) << app.log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TrayLabels,
    ::testing::Values(Language{"de_DE", {"Ostrel öffnen", "", "Aufnahme starten", "Pausieren", "", "Beenden"}},
                      Language{"zh_CN", {"打开 Ostrel", "", "开始录音", "暂停", "", "退出"}}),
    [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
}  // namespace ostrel::e2e
