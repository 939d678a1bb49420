#include "ostrel/host/navigation.hpp"

#include "ostrel/host/app.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ostrel::host {
namespace {

bool under_origin(std::string_view uri, std::string_view origin) {
  return !origin.empty() && uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

}  // namespace

bool is_app_page(std::string_view uri) { return under_origin(uri, kAppOrigin); }

bool is_local_page(std::string_view uri, std::string_view dev_origin) {
  return is_app_page(uri) || under_origin(uri, dev_origin);
}

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

Navigation classify_navigation(std::string_view uri, std::string_view dev_origin) {
  if (is_local_page(uri, dev_origin) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::Load;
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
