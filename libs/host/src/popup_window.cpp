#include "popup_window.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/navigation.hpp"
#include "ostrel/host/url_opener.hpp"

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
// A sign-in page's usual size, for a popup whose opener asks for none.
constexpr int kDefaultWidth = 520;
constexpr int kDefaultHeight = 680;

struct Popup {
  App::Impl* app;
  GtkWindow* window;
};

std::vector<std::string> popup_origins_of(const App::Impl& app) {
  return app.popup_origins ? app.popup_origins() : std::vector<std::string>{};
}

std::string target_of(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto target = target_of(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A popup opens no popups of its own: its page is not ours to trust with one.
    webkit_policy_decision_ignore(decision);
    admit_new_window(*popup->app, "", target);
    return TRUE;
  }
  const auto where = classify_popup_navigation(target, popup->app->dev_origin, popup_origins_of(*popup->app));
  if (where == Navigation::Load) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::OpenExternally) open_url_async(target);
  else log::warn(kTarget, "refused to load {} in a popup", url::redacted(target));
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  admit_new_window(*static_cast<Popup*>(data)->app, "", uri ? uri : "");
  return nullptr;
}

void on_ready(WebKitWebView* view, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(popup->window, geometry.width, geometry.height);
  gtk_widget_show_all(GTK_WIDGET(popup->window));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(static_cast<Popup*>(data)->window, title ? title : "");
}

void on_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(GTK_WIDGET(static_cast<Popup*>(data)->window)); }

void on_destroy(GtkWidget*, gpointer data) { delete static_cast<Popup*>(data); }

}  // namespace

bool admit_new_window(const App::Impl& app, std::string_view opener_page, const std::string& target) {
  switch (classify_new_window(opener_page, target, app.dev_origin, popup_origins_of(app))) {
    case NewWindow::Popup: return true;
    case NewWindow::OpenExternally: open_url_async(target); return false;
    case NewWindow::Refuse: log::warn(kTarget, "refused a new window for {}", url::redacted(target)); return false;
  }
  return false;
}

WebKitWebView* open_popup(App::Impl* app, WebKitWebView* opener, GtkWindow* opener_window) {
  // Related to the opener (same web process, window.opener set), and so, in WebKit, with
  // the opener's content manager whatever it is given: the bridge's handler is in a
  // world that no page reaches and where only the opener's own view is given code, the
  // bridge script is not injected into our callback page, and only the tenant's pages
  // and that page load here (on_decide_policy).
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                            webkit_web_view_get_settings(opener), nullptr));
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_transient_for(window, opener_window);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  auto* popup = new Popup{app, window};
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), popup);
  g_signal_connect(view, "create", G_CALLBACK(on_create), popup);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), popup);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), popup);
  g_signal_connect(view, "close", G_CALLBACK(on_close), popup);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), popup);
  return view;
}

}  // namespace ostrel::host
