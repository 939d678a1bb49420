// The update endpoints and key as the build settings hold them, and when updating
// counts as configured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::updater {

// Splits at commas, trims white space, drops empty pieces and pieces that are no
// absolute URL, and keeps the https URLs (the scheme in any case), in order.
std::vector<std::string> parse_endpoints(std::string_view text);

// A key that is not blank and at least one https endpoint. Worked out anew each time.
bool configured(std::string_view endpoints, std::string_view pubkey);

}  // namespace ostrel::updater
