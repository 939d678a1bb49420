#include "ostrel/host/renderer.hpp"

#include "ostrel/base/log.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Only an X11 session is asked: Wayland compositors take DMA-BUFs by design.
bool x11_without_dri3() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  if ((wayland && *wayland) || !display || !*display) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int opcode = 0, event = 0, error = 0;
  bool dri3 = XQueryExtension(dpy, "DRI3", &opcode, &event, &error);
  XCloseDisplay(dpy);
  return !dri3;
}

}  // namespace

std::optional<std::string> dmabuf_off_reason(const RendererEnvironment& env) {
  if (env.dmabuf_variable_set) return std::nullopt;
  if (!env.has_render_node) return "no GPU render node";
  if (env.x11_without_dri3) return "the X server has no DRI3 (a virtual display such as Xvfb)";
  if (env.software_gl) return "LIBGL_ALWAYS_SOFTWARE asks for software rendering";
  return std::nullopt;
}

// A workaround for WebKitGTK itself: its DMA-BUF renderer hands the page's frames from
// the web process to the window as GPU buffers, and where the display cannot take them
// (an X server without DRI3, no render node, software GL) it neither draws nor falls
// back to shared memory, so the window stays blank. Written against
// libwebkit2gtk-4.1-0 2.50.6-1~deb12u2. Remove it once the WebKitGTK we build on falls
// back by itself: the screen tests under Xvfb then draw their pages without it.
void apply_renderer_choice() {
  constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
  RendererEnvironment env;
  env.dmabuf_variable_set = std::getenv(kVariable) != nullptr;
  if (env.dmabuf_variable_set) {
    log::info(kTarget, "{} is set by the user ({}); keeping it", kVariable, std::getenv(kVariable));
    return;
  }
  env.has_render_node = has_render_node();
  env.x11_without_dri3 = env.has_render_node && x11_without_dri3();
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  env.software_gl = software && *software && std::string_view(software) != "0";
  if (auto reason = dmabuf_off_reason(env)) {
    setenv(kVariable, "1", 0);
    log::info(kTarget, "DMA-BUF renderer off: {}", *reason);
  } else {
    log::info(kTarget, "DMA-BUF renderer kept: GPU render node present");
  }
}

}  // namespace ostrel::host
