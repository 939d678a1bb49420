// "plugin:opener|open_url": a URL handed to the desktop's handler for its scheme, when
// the grants that admitted the call let this URL out. The launch blocks a pool task,
// never the UI thread, and is bounded by the opener.
#include "components/components.hpp"

#include "ostrel/base/url.hpp"
#include "ostrel/host/url_opener.hpp"
#include "ostrel/host/url_scope.hpp"

namespace ostrel::app::components {
namespace {

std::expected<void, std::string> open_url(const std::string& address, const std::optional<std::string>& with,
                                          const host::CallScope& scope) {
  if (with) return std::unexpected(std::string("opening with a named program is unsupported on this desktop"));
  if (!host::opener_scope_admits(scope, address))
    return std::unexpected("url " + url::redacted(address) + " is not allowed by the scope of this call");
  return host::open_url(address);
}

}  // namespace

void register_opener(CommandTable& table) {
  table.pool("plugin:opener|open_url", bind(open_url, req<std::string>("url"), opt<std::string>("with"), call_scope));
}

}  // namespace ostrel::app::components
