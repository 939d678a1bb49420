// A private Wayland compositor for the whole-program tests: weston's headless backend
// (software rendering, no XWayland) in a runtime folder of its own, with its debug
// protocol on so a test can read the scene it shows and take screenshots. Stopped by
// its pid like every other child.
#pragma once

#include "harness.hpp"

#include "ostrel/base/fs.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::e2e {

// A window as the compositor shows it: its place in the scene, in output pixels.
struct SceneWindow {
  int x = 0, y = 0, width = 0, height = 0;
};

class Weston {
 public:
  Weston() {
    std::filesystem::permissions(runtime_.path, std::filesystem::perms::owner_all);
    env_["XDG_RUNTIME_DIR"] = runtime_.path.string();
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    compositor_ = Child({"weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + std::string(kSocket),
                         "--no-config", "--debug", "--width=1600", "--height=1200", "--idle-time=0"},
                        env_, runtime_.path / "weston.log");
    // Ready once its shell has put the background into the scene.
    if (!eventually([&] { return scene().find("background for output") != std::string::npos; }, 30s))
      throw std::runtime_error("weston did not start: " + fs::read_file(runtime_.path / "weston.log").value_or(""));
  }

  // What a client needs to reach it: an absolute socket path, so the client keeps its
  // own runtime folder.
  std::map<std::string, std::string> client_env() const {
    return {{"WAYLAND_DISPLAY", socket()}, {"GDK_BACKEND", "wayland"}};
  }
  std::string socket() const { return (runtime_.path / kSocket).string(); }

  // The compositor's scene as its debug stream dumps it: layers, views, their titles.
  std::string scene() const {
    auto env = env_;
    env["WAYLAND_DISPLAY"] = kSocket;
    return run_tool({"weston-debug", "scene-graph"}, env, 10s).value_or("");
  }

  // The top-level windows titled `title` as the compositor shows them: none of those
  // never mapped, unmapped or minimised.
  std::vector<SceneWindow> windows(const std::string& title) const {
    std::vector<SceneWindow> found;
    const std::string text = scene(), marker = "top-level window '" + title + "'";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) {
      auto position = text.find("position: (", at);
      if (position == std::string::npos) break;
      SceneWindow w;
      int right = 0, bottom = 0;
      if (std::sscanf(text.c_str() + position, "position: (%d, %d) -> (%d, %d)", &w.x, &w.y, &right, &bottom) != 4)
        continue;
      w.width = right - w.x;
      w.height = bottom - w.y;
      found.push_back(w);
    }
    return found;
  }
  // The main window of that title: the widget is narrower.
  std::optional<SceneWindow> window(const std::string& title) const {
    for (const auto& w : windows(title))
      if (w.width >= 400) return w;
    return std::nullopt;
  }
  bool shows(const std::string& title) const { return window(title).has_value(); }

  // The whole output as a PNG at `file`, measured; none when a tool failed.
  std::optional<Shot> screenshot(const std::filesystem::path& file) const {
    TempDir dir;
    auto env = env_;
    env["WAYLAND_DISPLAY"] = kSocket;
    // The screenshooter names its file by the time, in the folder it runs in.
    if (!run_tool({"sh", "-c", "cd \"$0\" && weston-screenshooter", dir.path.string()}, env, 30s)) return std::nullopt;
    std::vector<std::filesystem::path> shots;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) shots.push_back(entry.path());
    if (shots.size() != 1) return std::nullopt;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(shots.front(), file, std::filesystem::copy_options::overwrite_existing);
    return measure_image(file);
  }

 private:
  static constexpr const char* kSocket = "wayland-e2e";
  TempDir runtime_;
  std::map<std::string, std::string> env_;
  Child compositor_;
};

}  // namespace ostrel::e2e
