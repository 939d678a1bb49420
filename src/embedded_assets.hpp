// The web application embedded in this executable; generated at build time by
// ostrel-embed from the web folder the build was given.
#pragma once

#include "ostrel/host/assets.hpp"

namespace ostrel::app {

const host::AssetTable& embedded_assets();

}  // namespace ostrel::app
