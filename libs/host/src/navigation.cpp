#include "ostrel/host/navigation.hpp"

#include "ostrel/host/app.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ostrel::host {

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

Navigation classify_navigation(std::string_view uri) {
  if (is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::Load;
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return Navigation::Refuse;
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> external{"http", "https", "mailto", "tel"};
  return std::find(external.begin(), external.end(), scheme) != external.end() ? Navigation::OpenExternally
                                                                              : Navigation::Refuse;
}

}  // namespace ostrel::host
