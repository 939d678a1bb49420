// sway for the whole-program tests: a Wayland compositor with xdg-activation and
// layer-shell, as many users run it. It runs on its X11 backend inside a private Xvfb,
// so that xdotool can press and click into it (the client then holds the input serial
// its own activation requests need), as the tests' own user in a user namespace (sway
// refuses root), in a runtime folder of its own, and is stopped by its pid.
#pragma once

#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/json.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::e2e {

class Sway {
 public:
  // `resolution` of its one output, as sway's "output" command takes it.
  explicit Sway(const std::string& resolution = "1600x1000") {
    std::filesystem::permissions(runtime_.path, std::filesystem::perms::owner_all);
    const auto config = runtime_.path / "config";
    // Activation focuses the window it names, as the default "urgent" would only mark it.
    if (!fs::write_atomic(config,
                          "xwayland disable\nfocus_on_window_activation focus\n"
                          "output X11-1 resolution " +
                              resolution + "\n"))
      throw std::runtime_error("sway: cannot write its config");
    env_["XDG_RUNTIME_DIR"] = runtime_.path.string();
    env_["DISPLAY"] = display_.name();
    env_["WLR_BACKENDS"] = "x11";
    env_["WLR_RENDERER"] = "pixman";
    env_["WLR_X11_OUTPUTS"] = "1";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    compositor_ = Child({"unshare", "--user", "--map-user=1000", "sway", "-d", "-c", config.string()}, env_,
                        runtime_.path / "sway.log");
    if (!eventually([&] { return socket_in_runtime("sway-ipc.") && socket_in_runtime("wayland-") && tree(); }, 30s))
      throw std::runtime_error("sway did not start: " + log_text());
  }

  std::map<std::string, std::string> client_env() const {
    return {{"WAYLAND_DISPLAY", *socket_in_runtime("wayland-")}, {"GDK_BACKEND", "wayland"}};
  }

  std::optional<json::Value> tree() const {
    auto out = swaymsg({"-t", "get_tree"});
    if (!out) return std::nullopt;
    auto parsed = json::parse_strict(*out);
    return parsed ? std::optional<json::Value>(*parsed) : std::nullopt;
  }

  // The first window (a node with an app_id) for which `match` holds, as the tree shows it.
  std::optional<json::Value> view(const std::function<bool(const json::Value&)>& match) const {
    auto root = tree();
    if (!root) return std::nullopt;
    std::optional<json::Value> found;
    std::function<void(const json::Value&)> walk = [&](const json::Value& node) {
      if (found) return;
      if (node.contains("app_id") && node["app_id"].is_string() && match(node)) found = node;
      for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
          for (const auto& child : node[children]) walk(child);
    };
    walk(*root);
    return found;
  }

  std::optional<std::string> command(const std::string& text) const { return swaymsg({text}); }

  // A real click into the compositor's output at (x, y) of the output.
  bool click(int x, int y) const {
    auto window = run_tool({"xdotool", "getactivewindow"}, x_env(), 10s);
    if (!window || window->empty()) return false;
    const std::string id = window->substr(0, window->find('\n'));
    return run_tool({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"},
                    x_env(), 10s)
        .has_value();
  }

  // The output as a PNG at `file` (grim), measured; none when a tool failed.
  std::optional<Shot> screenshot(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    auto env = env_;
    env["WAYLAND_DISPLAY"] = client_env()["WAYLAND_DISPLAY"];
    if (!run_tool({"grim", file.string()}, env, 30s)) return std::nullopt;
    return measure_image(file);
  }

  std::string log_text() const { return fs::read_file(runtime_.path / "sway.log").value_or(""); }

 private:
  std::optional<std::string> socket_in_runtime(const std::string& prefix) const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.path, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && !name.ends_with(".lock") && entry.is_socket()) return entry.path().string();
    }
    return std::nullopt;
  }

  std::optional<std::string> swaymsg(std::vector<std::string> args) const {
    auto socket = socket_in_runtime("sway-ipc.");
    if (!socket) return std::nullopt;
    args.insert(args.begin(), {"swaymsg", "-s", *socket});
    return run_tool(args, env_, 10s);
  }

  std::map<std::string, std::string> x_env() const {
    auto env = env_;
    env.erase("WAYLAND_DISPLAY");
    return env;
  }

  Display display_;
  TempDir runtime_;
  std::map<std::string, std::string> env_;
  Child compositor_;
};

}  // namespace ostrel::e2e
