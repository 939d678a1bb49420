// The bridge of a window: the script its pages get, the messages they send, and the
// events delivered to them as the page loads and registers its listeners.
#include "web_window.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/host/navigation.hpp"
#include "shell_commands.hpp"

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";

}  // namespace

// One content manager per window. A popup shares its opener's (WebKit gives a related
// view no other), so the handler lives only in kBridgeWorld, which no page's script
// reaches and where only this window's own view is given code (on_load_changed).
WebKitUserContentManager* WebWindow::bridge_content() {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  std::vector<std::string> pages{std::string(kAppOrigin) + "/*"};
  if (!app_->dev_origin.empty()) pages.push_back(app_->dev_origin + "/*");
  // The callback page shows only in popups: it has nothing to call.
  std::vector<std::string> callback_pages;
  for (const auto& p : pages)
    callback_pages.push_back(p.substr(0, p.size() - 2) + std::string(kAccountCallbackPath) + "*");
  const auto c_strings = [](const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const auto& t : texts) out.push_back(t.c_str());
    out.push_back(nullptr);
    return out;
  };
  auto allow = c_strings(pages), block = c_strings(callback_pages);
  const std::string bridge = bridge_script(app_->media ? app_->media->base_url() : "");
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), block.data());
  webkit_user_content_manager_add_script(content, script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kMessageHandler).c_str(),
                                                                         std::string(kBridgeWorld).c_str());
  return g_steal_pointer(&content);
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The reply and the page's context are kept by hand, not by an owner the answer's
  // copies carry: whichever copy went last would drop them on a pool thread, and both
  // belong to the UI thread, where the answer gives them back.
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // The envelope is made ASCII where the answer is given, so that a large answer's
  // pass over it stays off the UI thread, which the reply's own copies keep busy.
  Reply answer([reply, context](std::string envelope) {
    App::on_ui([reply, context, envelope = ascii_envelope(std::move(envelope))] {
      g_autoptr(JSCValue) text = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  g_autofree gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  self->receive(text ? text : "", std::move(answer));
  return TRUE;
}

void WebWindow::receive(std::string text, Reply answer) {
  if (!text.starts_with(token_)) {
    log::warn(kTarget, "refused a bridge message without the window's token in window {}", label_);
    return answer.reject("calls are accepted only from the top frame of the application's own pages");
  }
  auto message = parse_call_message(std::string_view(text).substr(token_.size()));
  if (!message) return answer.reject(message.error());
  // Who calls is what the delivering view shows, never what the page says.
  const std::string page = this->page();
  const Caller caller{label_, label_, is_local_page(page, app_->dev_origin), page};
  auto admission = app_->config.authority.admit(message->command, caller);
  if (!admission) {
    log::warn(kTarget, "refused {} in window {} ({})", message->command, label_,
              caller.local ? "not granted" : "a page outside the application");
    return answer.reject(refusal_text(message->command, label_));
  }
  const std::string name = message->command;
  Call call{std::move(message->command), std::move(message->args),        label_, answer,
            std::move(admission->scope), std::move(message->args_refusal)};
  if (run_shell_command(*this, call)) return;
  if (!app_->command_handler || !app_->command_handler(std::move(call)))
    answer.reject("Command " + name + " not found");
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loaded_ = false;
    self->held_events_.clear();
  }
  // The old page's listeners are gone with it; the new page registers its own.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->app_->view_listeners.forget(self->label_);
    if (is_local_page(self->page(), self->app_->dev_origin)) self->open_bridge_channel();
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->loaded_ = true;
  auto waiting = std::move(self->waiting_events_);
  self->waiting_events_.clear();
  for (auto& [name, script] : waiting) {
    if (self->app_->view_listeners.listens(self->label_, name)) self->evaluate(script);
    else self->held_events_.emplace_back(std::move(name), std::move(script));
  }
}

void WebWindow::deliver_held(std::string_view event) {
  std::erase_if(held_events_, [&](const auto& held) {
    if (held.first != event) return false;
    evaluate(held.second);
    return true;
  });
}

void WebWindow::deliver(const std::string& event, const std::string& script) {
  if (!loaded_) waiting_events_.emplace_back(event, script);
  else if (app_->view_listeners.listens(label_, event)) evaluate(script);
}

void WebWindow::open_bridge_channel() {
  const std::string script = bridge_channel_script(token_);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(kBridgeWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace ostrel::host
