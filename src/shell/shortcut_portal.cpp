/*
 * Binds global shortcuts with asynchronous D-Bus calls on the session bus. `probe` finds out once
 * whether the interface is there; `bind` then makes a session and binds the shortcuts in it, each
 * step being a Request that ends with a Response signal, a failed call or a timeout. The caller's
 * verdict on the result decides whether the new session replaces the one in `Current` or is
 * closed. The probe result, the kept session and the token counter are process-wide and unlocked,
 * which is why the work stays on the UI thread.
 */
#include "shell/shortcut_portal.hpp"

#include "ostrel/base/log.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace ostrel::app::shell::shortcut_portal {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::shell::shortcuts";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// A portal that is running answers a property read at once; one that D-Bus must start
// first takes a moment.
constexpr int kProbeMs = 10'000;
// Must stay below both answer bounds that follow: a call that gets no reply then fails after 10 s,
// before the request's own timer (30 s or 5 min) frees the Request that on_called would use.
constexpr int kCallMs = 10'000;
// Creating the session needs no user; binding waits for the user's answer in the
// portal's dialog, which nobody may be watching.
constexpr guint kSessionAnswerMs = 30'000;
constexpr guint kBindAnswerMs = 5 * 60'000;

// Connects on the first call only. A failure is kept as null and not tried again; `probe` checks
// for it, while the request code expects a live connection, so bind only after a probe that
// answered true.
GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

struct ProbeState {
  // `asked` is set by the first probe and `answered` once the result is known; callers that come
  // between the two wait in `waiting`.
  bool asked = false;
  bool answered = false;
  bool offered = false;
  std::vector<std::function<void(bool)>> waiting;
};
ProbeState& probe_state() {
  static auto* state = new ProbeState;
  return *state;
}

// The object path the portal gives a request or session made with `token`: the
// caller's unique name without its colon, dots as underscores.
std::string portal_object(std::string_view kind, const std::string& token) {
  // For example, the unique name ":1.42" with kind "request" and token "ostrel_77_3" gives
  // "/org/freedesktop/portal/desktop/request/1_42/ostrel_77_3".
  std::string sender = g_dbus_connection_get_unique_name(bus());
  if (sender.starts_with(':')) sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return fmt::format("{}/{}/{}/{}", kPortalPath, kind, sender, token);
}

std::string new_token() {
  // The counter keeps tokens distinct within the process, so two requests do not share an object
  // path and receive each other's Response.
  static unsigned counter = 0;
  return fmt::format("ostrel_{}_{}", getpid(), ++counter);
}

// One portal request: the call, then its Response signal on the request object,
// awaited at most `bound`. `done` gets the results of an accepted request.
struct Request {
  std::string path;
  guint subscription = 0;
  guint timeout = 0;
  std::function<void(std::expected<GVariant*, std::string>)> done;

  // The one way a request ends. The signal and the timer go first, so that neither can fire on a
  // freed object; the callback is moved out and runs after the delete, because it may start the
  // next request and must not depend on this one.
  void finish(std::expected<GVariant*, std::string> outcome) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus(), subscription);
    if (timeout) g_source_remove(timeout);
    subscription = timeout = 0;
    auto callback = std::move(done);
    delete this;
    callback(outcome);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    // Code 0 is acceptance and 1 is the user's refusal; any other value is reported as the desktop
    // ending the request.
    guint32 code = 2;
    g_autoptr(GVariant) results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    auto* self = static_cast<Request*>(data);
    // The results are only lent: this function drops its reference on return, so a callback must
    // copy whatever it wants to keep.
    if (code == 0) return self->finish(results);
    self->finish(
        std::unexpected(std::string(code == 1 ? "the user did not allow it" : "the desktop ended the request")));
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<Request*>(data);
    // The source is removed by the return value below; clearing the id stops `finish` from
    // removing it as well.
    self->timeout = 0;
    self->finish(std::unexpected(std::string("the desktop did not answer in time")));
    return G_SOURCE_REMOVE;
  }

  static void on_called(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto* self = static_cast<Request*>(data);
    // Only a failed call ends the request here. After a successful one `self` must not be touched,
    // since the Response may have arrived first and freed it.
    if (!reply) return self->finish(std::unexpected(std::string(error->message)));
  }
};

// `token` has to be the handle_token that `params` carries: the Response is awaited on the path
// derived from it, and the path in the call's reply is not looked at. The request frees itself
// when it finishes.
void call_request(const char* method, GVariant* params, const std::string& token, guint bound,
                  std::function<void(std::expected<GVariant*, std::string>)> done) {
  auto* request = new Request{portal_object("request", token), 0, 0, std::move(done)};
  // Subscribed before the call: the portal may answer before the call returns.
  request->subscription =
      g_dbus_connection_signal_subscribe(bus(), kPortal, kRequestInterface, "Response", request->path.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &Request::on_response, request, nullptr);
  request->timeout = g_timeout_add(bound, &Request::on_timeout, request);
  g_dbus_connection_call(bus(), kPortal, kPortalPath, kInterface, method, params, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &Request::on_called, request);
}

// The session whose shortcuts are in force, and what its presses do.
struct Current {
  // Empty until a first session is kept.
  std::string session;
  std::function<void(const std::string&)> on_activated;
  guint subscription = 0;
};
Current& current() {
  static auto* kept = new Current;
  return *kept;
}

// Sent without a reply handler, so a failed close goes unnoticed.
void close_session(const std::string& path) {
  g_dbus_connection_call(bus(), kPortal, path.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr, nullptr);
}

void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                  gpointer) {
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  auto& kept = current();
  // The subscription covers presses of any session of this client, so a press from one that is not
  // yet kept, or was already replaced, is dropped here. `session` and `id` point into `params` and
  // are valid during this call only.
  if (session && id && kept.session == session && kept.on_activated) kept.on_activated(id);
}

// Copies the list out of the lent results. A missing "shortcuts" entry gives an empty vector,
// which callers see as success with nothing bound.
std::vector<Bound> bound_shortcuts(GVariant* results) {
  std::vector<Bound> out;
  g_autoptr(GVariant) list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const gchar* trigger = nullptr;
    Bound b{id, {}};
    if (g_variant_lookup(properties, "trigger_description", "&s", &trigger)) b.trigger = trigger;
    out.push_back(std::move(b));
    // The "@a{sv}" format hands out a new reference for each entry. It is released only after the
    // push, because `trigger` points into it until copied.
    g_variant_unref(properties);
  }
  return out;
}

// Before the first session exists, so that no press of a session is missed.
void subscribe_presses() {
  auto& kept = current();
  if (!kept.subscription)
    kept.subscription =
        g_dbus_connection_signal_subscribe(bus(), kPortal, kInterface, "Activated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_activated, nullptr, nullptr);
}

void keep(std::string session, std::function<void(const std::string&)> on_press) {
  auto& kept = current();
  // The old session is closed only now, when its successor is already bound, so a failed change
  // leaves the old shortcuts working.
  if (!kept.session.empty()) close_session(kept.session);
  kept.session = std::move(session);
  kept.on_activated = std::move(on_press);
}

void bind_in(const std::string& session, const std::vector<Shortcut>& shortcuts,
             std::function<void(const std::string&)> on_press, BindDone done) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(s.preferred_trigger.c_str()));
    // Adding a builder to its parent also ends and clears it, so `properties` needs no cleanup;
    // the same holds for `list` and `options` in g_variant_new.
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
  }
  const std::string token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* params = g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
  call_request("BindShortcuts", params, token, kBindAnswerMs,
               [session, on_press = std::move(on_press), done = std::move(done)](auto outcome) mutable {
                 std::expected<std::vector<Bound>, std::string> bound =
                     outcome ? std::expected<std::vector<Bound>, std::string>(bound_shortcuts(*outcome))
                             : std::unexpected(outcome.error());
                 // `done` is asked after a failed bind too, and its answer alone decides:
                 // returning true on an error would still close the previous session and keep this
                 // one.
                 if (done(std::move(bound))) keep(session, std::move(on_press));
                 else close_session(session);
               });
}

void on_probed(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto& state = probe_state();
  state.answered = true;
  state.offered = reply != nullptr;
  if (!reply) log::info(kTarget, "桌面门户不提供全局快捷键:{}", error ? error->message : "no answer");
  // The list is taken out before the loop and `answered` is already set, so a waiter that calls
  // `probe` again is answered at once and does not alter the list being walked.
  for (auto& waiter : std::exchange(state.waiting, {})) waiter(state.offered);
}

}  // namespace

void probe(std::function<void(bool)> done) {
  auto& state = probe_state();
  if (state.answered) return done(state.offered);
  state.waiting.push_back(std::move(done));
  // Only the first caller goes on to send the query: three probes before the answer make one call
  // and three waiters.
  if (std::exchange(state.asked, true)) return;
  if (!bus()) {
    // Without a session bus `offered` keeps its false, and the answer is final for this process.
    state.answered = true;
    for (auto& waiter : std::exchange(state.waiting, {})) waiter(false);
    return;
  }
  // The interface's version property exists only where a portal back end serves it.
  g_dbus_connection_call(bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         kProbeMs, nullptr, &on_probed, nullptr);
}

bool offered() { return probe_state().answered && probe_state().offered; }

void bind(std::vector<Shortcut> shortcuts, std::function<void(const std::string&)> on_press, BindDone done) {
  subscribe_presses();
  // The first token names the request that answers CreateSession, the second the session itself.
  const std::string token = new_token(), session_token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  call_request("CreateSession", g_variant_new("(a{sv})", &options), token, kSessionAnswerMs,
               [shortcuts = std::move(shortcuts), on_press = std::move(on_press),
                done = std::move(done)](std::expected<GVariant*, std::string> outcome) mutable {
                 // No session exists yet, so there is nothing to close and the verdict of `done`
                 // has no use.
                 if (!outcome) {
                   (void)done(std::unexpected(outcome.error()));
                   return;
                 }
                 const gchar* session = nullptr;
                 // A lookup fails when the type differs, so the handle is accepted as a plain
                 // string or as an object path. It points into the lent results; bind_in copies it
                 // before they go.
                 if (!g_variant_lookup(*outcome, "session_handle", "&s", &session) &&
                     !g_variant_lookup(*outcome, "session_handle", "&o", &session)) {
                   (void)done(std::unexpected(std::string("the desktop made no session")));
                   return;
                 }
                 bind_in(session, shortcuts, std::move(on_press), std::move(done));
               });
}

}  // namespace ostrel::app::shell::shortcut_portal
