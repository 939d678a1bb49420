// Where a window's view may go: which navigations load here, which open in the
// desktop's browser, and which new windows its page may open.
#include "web_window.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/navigation.hpp"
#include "ostrel/host/url_opener.hpp"
#include "popup_window.hpp"

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";

}  // namespace

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (admit_new_window(*self->app_, self->page(), target)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!self->started_here(action)) {
    webkit_policy_decision_ignore(decision);
    log::warn(kTarget, "refused a navigation of window {} to {} that its own page did not start", self->label_,
              url::redacted(target));
    return TRUE;
  }
  auto where = classify_navigation(target, self->app_->dev_origin);
  if (where == Navigation::Load) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::OpenExternally) open_url_async(target);
  return TRUE;
}

bool WebWindow::started_here(WebKitNavigationAction* action) const {
  if (!opened_popup_) return true;
  // A page in a popup can set this view's location, and WebKit tells that apart from this
  // page's own script by nothing, even once the popup has closed (its navigation may
  // still be on its way): after a popup, only what a page of another window cannot ask
  // for loads here. Nor does WebKit say which frame a navigation is for, so this holds
  // for frames too; our pages have none.
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return true;
    default: return false;
  }
}

// window.open() asks for its window here without a new-window decision first.
GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!admit_new_window(*self->app_, self->page(), uri ? uri : "")) return nullptr;
  self->opened_popup_ = true;
  return GTK_WIDGET(open_popup(self->app_, view, self->window_));
}

std::string WebWindow::page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

}  // namespace ostrel::host
