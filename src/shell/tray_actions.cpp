#include "shell/tray_actions.hpp"

#include "shell/tray.hpp"

namespace ostrel::app::shell::tray {

void build_for_application(host::App& app, std::vector<std::string> libraries) {
  Setup setup;
  setup.libraries = std::move(libraries);
  setup.actions.open = [&app] {
    if (host::Window* main = app.window("main")) main->present();
  };
  build(app, std::move(setup));
}

}  // namespace ostrel::app::shell::tray
