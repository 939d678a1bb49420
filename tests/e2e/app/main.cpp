// The client built with the test pages and the test-only commands.
#include "embedded_assets.hpp"
#include "run.hpp"
#include "test_commands.hpp"

int main(int argc, char** argv) {
  ostrel::e2e::trust_test_ca_from_environment();
  ostrel::app::run(argc, argv, ostrel::app::embedded_assets(), ostrel::e2e::register_test_commands,
                   {.updater_config = ostrel::e2e::updater_config_from_environment,
                    .tray_libraries = ostrel::e2e::tray_libraries_from_environment});
}
