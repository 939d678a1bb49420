/*
 * Turns a comma-separated setting into the list of update endpoints, keeping their order and
 * silently dropping pieces that are blank, do not parse or are not https.
 */
#include "ostrel/updater/endpoints.hpp"

#include "ostrel/base/unicode.hpp"
#include "ostrel/base/url.hpp"

namespace ostrel::updater {

std::vector<std::string> parse_endpoints(std::string_view text) {
  std::vector<std::string> urls;
  for (;;) {
    auto comma = text.find(',');
    std::string_view piece = unicode::trim_white_space(text.substr(0, comma));
    if (!piece.empty()) {
      auto parsed = url::Url::parse(piece);
      if (parsed && parsed->scheme() == "https") urls.emplace_back(piece);
    }
    if (comma == std::string_view::npos) return urls;
    text.remove_prefix(comma + 1);
  }
}

// The key is only tested for being non-blank; its format is not checked here.
bool configured(std::string_view endpoints, std::string_view pubkey) {
  return !unicode::trim_white_space(pubkey).empty() && !parse_endpoints(endpoints).empty();
}

}  // namespace ostrel::updater
