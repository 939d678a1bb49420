// The file chooser a page opened, found and answered as a user does: the visible window
// of the app that is transient for its main window.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace ostrel::e2e {

inline std::optional<std::string> chooser_window(const AppProcess& app, const std::map<std::string, std::string>& env) {
  auto main = main_window_id(env);
  if (!main) return std::nullopt;
  std::ostringstream main_hex;
  main_hex << "0x" << std::hex << std::stoul(*main);
  auto found = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}, env, 5s);
  std::istringstream ids(found.value_or(""));
  for (std::string id; std::getline(ids, id);) {
    auto transient = run_tool({"xprop", "-id", id, "WM_TRANSIENT_FOR"}, env, 5s).value_or("");
    if (transient.find(main_hex.str()) != std::string::npos) return id;
  }
  return std::nullopt;
}

// Waits for the chooser; its window id, or a failure.
inline std::optional<std::string> await_chooser(const Display& display, const AppProcess& app) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::optional<std::string> id;
  if (!eventually([&] { return (id = chooser_window(app, env)).has_value(); }, 60s))
    ADD_FAILURE() << "no file chooser\n" << app.log_text();
  return id;
}

// Types `path` into the open chooser's location entry, as a user would, and accepts it.
inline void choose_file(const Display& display, const AppProcess& app, const std::filesystem::path& path) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto id = await_chooser(display, app);
  ASSERT_TRUE(id);
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", *id}, env));
  std::this_thread::sleep_for(500ms);  // the chooser takes the focus inside its window
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+l"}, env));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "30", path.string()}, env));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}, env));
  EXPECT_TRUE(eventually([&] { return !chooser_window(app, env); }, 10s)) << "the chooser still shows";
}

}  // namespace ostrel::e2e
