// "plugin:process|restart": the program's own restart, which first finalizes an active
// recording.
#include "components/components.hpp"

#include "shell/restart.hpp"

namespace ostrel::app::components {

void register_process(CommandTable& table) { shell::restart::register_restart(table, "plugin:process|restart"); }

}  // namespace ostrel::app::components
