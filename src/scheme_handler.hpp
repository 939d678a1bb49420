// The deep-link scheme for a client the package did not install: at start, when the
// desktop knows no handler of the scheme, this executable's own per-user entry becomes
// it (ostrel/host/scheme_handler.hpp), off the UI thread.
#pragma once

#include "ostrel/host/app.hpp"

namespace ostrel::app::scheme_handler {

// After the deep-link plugin's state is registered.
void register_unless_packaged(host::App& app);

}  // namespace ostrel::app::scheme_handler
