/*
 * Decides from addresses alone whether a page loads in place, opens as a popup, goes to an
 * external program or is refused. The classifiers share one notion of a local page, the app's
 * origin or the development origin, and one popup rule, so a popup is held to the same rule when
 * it opens and when it later navigates. Nothing here keeps state.
 */
#include "ostrel/host/navigation.hpp"

#include "ostrel/base/url.hpp"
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

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return "";
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool is_web_address(std::string_view uri) {
  auto scheme = lower_scheme(uri);
  return scheme == "http" || scheme == "https";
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
  // Local pages come before the schemes: a development origin on http would otherwise be sent out
  // as external.
  if (is_local_page(uri, dev_origin) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::Load;
  static constexpr std::array<std::string_view, 4> external{"http", "https", "mailto", "tel"};
  const auto scheme = lower_scheme(uri);
  return std::find(external.begin(), external.end(), scheme) != external.end() ? Navigation::OpenExternally
                                                                               : Navigation::Refuse;
}

bool is_account_callback(std::string_view uri, std::string_view dev_origin) {
  if (!is_local_page(uri, dev_origin)) return false;
  auto parsed = url::Url::parse(uri);
  return parsed && parsed->path() == kAccountCallbackPath;
}

bool popup_may_show(std::string_view uri, std::string_view dev_origin, const std::vector<std::string>& popup_origins) {
  if (is_account_callback(uri, dev_origin)) return true;
  // A listed origin counts only for http and https targets.
  return is_web_address(uri) &&
         std::any_of(popup_origins.begin(), popup_origins.end(), [&](const auto& o) { return same_origin(uri, o); });
}

NewWindow classify_new_window(std::string_view opener_page, std::string_view target, std::string_view dev_origin,
                              const std::vector<std::string>& popup_origins) {
  // Only a local page can get a popup; for other openers even a listed origin goes outside at
  // most. A local target other than the account callback classifies as Load and so ends in Refuse.
  if (is_local_page(opener_page, dev_origin) && popup_may_show(target, dev_origin, popup_origins))
    return NewWindow::Popup;
  return classify_navigation(target, dev_origin) == Navigation::OpenExternally ? NewWindow::OpenExternally
                                                                               : NewWindow::Refuse;
}

Navigation classify_popup_navigation(std::string_view uri, std::string_view dev_origin,
                                     const std::vector<std::string>& popup_origins) {
  if (popup_may_show(uri, dev_origin, popup_origins) || uri == "about:blank") return Navigation::Load;
  // Our other pages would be ours in a window without the bridge: they stay out too.
  const auto where = classify_navigation(uri, dev_origin);
  return where == Navigation::Load ? Navigation::Refuse : where;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::Url::parse(a), y = url::Url::parse(b);
  // An address that does not parse or has no host equals nothing, not even itself.
  return x && y && x->host() && y->host() && x->scheme() == y->scheme() && x->host() == y->host() &&
         x->port() == y->port();
}

}  // namespace ostrel::host
