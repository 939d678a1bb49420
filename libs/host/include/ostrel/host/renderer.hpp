// WebKitGTK's DMA-BUF renderer leaves a blank window on software and virtual displays
// (Xvfb, no GPU render node). The decision is made once, before GTK starts.
#pragma once

#include <optional>
#include <string>

namespace ostrel::host {

struct RendererEnvironment {
  bool dmabuf_variable_set = false;  // the user chose already: never overridden
  bool has_render_node = false;      // /dev/dri/renderD*
  bool x11_without_dri3 = false;     // an X server that cannot take DMA-BUFs (Xvfb)
  bool software_gl = false;          // LIBGL_ALWAYS_SOFTWARE asks for software rendering
};

// The reason for turning the DMA-BUF renderer off, or none to keep it.
std::optional<std::string> dmabuf_off_reason(const RendererEnvironment& env);

// Reads the environment, sets WEBKIT_DISABLE_DMABUF_RENDERER=1 when the predicate says
// so, and logs the decision.
void apply_renderer_choice();

}  // namespace ostrel::host
