// One window of the application: a GtkWindow holding one web view with its own
// user-content manager, whose bridge handler only this window's view is given code to
// reach, so a bridge message names the window that sent it, and a bridge token of its own.
#pragma once

#include "app_impl.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::host {

class WebWindow final : public Window {
 public:
  WebWindow(App::Impl* app, const WindowSpec& spec);
  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void present(std::string_view activation_token) override;
  void minimize() override;
  void request_close() override;
  bool visible() const override;
  bool minimized() const override;
  bool maximized() const override;
  bool fullscreen() const override;
  bool focused() const override;
  double scale_factor() const override;
  PixelPoint outer_position() const override;
  PixelSize inner_size() const override;
  void set_inner_size(PixelSize size) override;
  void set_outer_position(PixelPoint position) override;
  void set_size_limits(std::optional<PixelSize> min, std::optional<PixelSize> max) override;
  void set_maximized(bool on) override;
  void set_fullscreen(bool on) override;
  std::expected<void, std::string> set_user_agent(const std::string& agent) override;
  std::string user_agent() const override;
  void open_devtools() override;
  void evaluate(const std::string& script);
  // The script of `event`: evaluated now when the page has loaded and listens for it.
  // One sent while the page loads waits for the page, and then for its listener: a page
  // registers its listeners through the bridge, which may answer after the load ends.
  void deliver(const std::string& event, const std::string& script);
  // The page listens for `event` from now on: what waited for that listener goes.
  void deliver_held(std::string_view event);
  // Maps a window that was created hidden.
  void map() { gtk_widget_show(GTK_WIDGET(window_)); }
  // Moves `moved` (this window or another) with the pointer while the primary button
  // pressed in this window's view is still held.
  std::expected<void, std::string> start_dragging(WebWindow& moved);
  // The application's window labelled `label`, or null.
  WebWindow* sibling(std::string_view label) const;
  // For the host's own layers that act on the GTK window itself (dialogs, properties).
  GtkWindow* gtk_window() const { return window_; }

 private:
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  // The window itself (web_window.cpp).
  void apply(const WindowSpec& spec);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  // The bridge (web_window_bridge.cpp). A new content manager that gives this window's
  // pages the bridge and hands their messages to this window; the caller owns it.
  WebKitUserContentManager* bridge_content();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(std::string text, Reply answer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // Gives the page this view has just committed its end of the bridge.
  void open_bridge_channel();

  // Navigation (web_window_navigation.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  // Whether the navigation `action` asks for is one this view's own page started.
  bool started_here(WebKitNavigationAction* action) const;
  // The address of the page the view shows now.
  std::string page() const;

  // The pointer: resizing at the edges, dragging (web_window_drag.cpp).
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);

  // Geometry and the state reported to the application (web_window_geometry.cpp).
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  void report(WindowEvent event);

  App::Impl* app_;
  std::string label_;
  std::string token_;
  bool edge_band_;       // frameless and resizable: the edges resize natively
  bool sticky_ = false;  // on every workspace
  bool above_ = false;   // above other windows
  GtkWindow* window_;
  WebKitWebView* view_;
  Press last_press_;
  std::optional<PixelPoint> last_position_;
  std::optional<PixelSize> last_size_;
  bool loaded_ = false;
  // Minimised by us: a Wayland compositor never tells whether it still is.
  bool minimize_requested_ = false;
  std::vector<std::pair<std::string, std::string>> waiting_events_;  // event, script
  std::vector<std::pair<std::string, std::string>> held_events_;     // loaded, not yet listened for
  bool opened_popup_ = false;  // a page of another view may hold a handle to this one
};

}  // namespace ostrel::host
