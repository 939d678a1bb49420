// A stand-in for the desktop portal's GlobalShortcuts interface on a test's private
// session bus, written from the interface's published D-Bus description: it makes
// sessions, answers BindShortcuts as the user would (grant every shortcut asked for, or
// refuse), and fires Activated for a bound shortcut when the test presses it. It runs
// its own main loop on a thread of the test process.
#pragma once

#include "harness.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::e2e {

// Answers the client's portal calls on a thread with its own main context, while the test waits on
// or steers it from outside. The constructor connects to the bus, starts the thread and returns
// once run() has exported the portal object and owns the bus name. Calls then arrive in on_call,
// which replies with a request path, sends the result as a Response signal on that path and
// records what was asked. The test reads those records under mutex_ and sends work such as press()
// into the context. Every BindShortcuts gets the answer chosen at construction.
class ShortcutPortal {
 public:
  enum class Answer { Grant, Refuse };

  struct Asked {
    // The id is the shortcut's key in the call; the other two come from its properties and are
    // empty when the client left them out.
    std::string id;
    std::string description;
    std::string preferred_trigger;
  };

  ShortcutPortal(const SessionBus& bus, Answer answer) : answer_(answer) {
    // A context of its own keeps the callbacks on the portal's thread, apart from the default
    // context of the test process.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_autoptr(GError) error = nullptr;
    // The message bus flag makes the connection say hello to the bus and get a unique name,
    // without which it could not own the portal's name.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(std::string("stand-in portal: ") + error->message);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate covers a thread that was ready before this wait began; its notification would
    // otherwise be missed.
    changed_.wait(lock, [&] { return ready_; });
    if (!owned_) throw std::runtime_error("stand-in portal: the portal's bus name could not be owned");
  }

  ~ShortcutPortal() {
    // The quit is queued in the context, not called from here: the thread may not have entered its
    // loop yet, and a direct quit would then be lost when the loop starts.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // Joined before the unrefs, since the thread uses all three objects until run() returns.
    thread_.join();
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // What the client asked for in each BindShortcuts so far, once there are `count` of
  // them or the bound has passed.
  std::vector<std::vector<Asked>> wait_for_binds(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // A timeout is not reported: the caller gets the binds so far and has to check how many there
    // are.
    changed_.wait_for(lock, bound, [&] { return binds_.size() >= count; });
    return binds_;
  }
  // The number of Close calls handled up to now; it does not wait for one still on its way.
  std::size_t closed_sessions() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Presses a shortcut of the latest bound session, as the desktop reports it.
  void press(const std::string& id) {
    struct Press {
      ShortcutPortal* self;
      std::string id;
    };
    // Returns before the signals are sent. The id is copied into a heap object because the
    // callback runs later on the portal's thread; the last argument deletes it once the callback
    // is done.
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* p = static_cast<Press*>(data);
          std::string session;
          {
            // The session is copied so that the lock is not held while emitting. It is empty until
            // a bind is granted, and an empty string is no object path, so press only after
            // wait_for_binds has shown a granted one.
            std::lock_guard lock(p->self->mutex_);
            session = p->self->bound_session_;
          }
          // A press and its release. The arguments are built for each signal because emitting
          // consumes them, and the timestamp must be passed as 64 bits wide to match "t".
          for (const char* signal : {"Activated", "Deactivated"})
            g_dbus_connection_emit_signal(p->self->connection_, nullptr, kPath, kInterface, signal,
                                          g_variant_new("(ost@a{sv})", session.c_str(), p->id.c_str(), guint64{1},
                                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                          nullptr);
          return G_SOURCE_REMOVE;
        },
        new Press{this, id}, [](gpointer data) { delete static_cast<Press*>(data); });
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
  // The order of the two interfaces matters: run() exports the first by index on kPath, and
  // export_session() the second on each session path.
  static constexpr const char* kXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

  // The request or session path the portal's description fixes for a caller and token.
  static std::string object_path(const char* kind, const char* sender, const char* token) {
    // Sender ":1.42" with kind "request" and token "t1" gives
    // /org/freedesktop/portal/desktop/request/1_42/t1. Dots are not allowed in an object path. The
    // client can work out the same path and listen there before it calls.
    std::string name = sender + 1;  // without the colon
    for (char& c : name)
      if (c == '.') c = '_';
    return std::string(kPath) + "/" + kind + "/" + name + "/" + token;
  }

  static std::string option(GVariant* options, const char* key) {
    const gchar* value = nullptr;
    // "&s" lends a pointer into the variant, which the returned string copies. A missing key or a
    // value of another type gives an empty string.
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
  }

  // Sent to the caller alone. Code 0 means granted and 1 refused; results may be a floating
  // variant, which the emission takes over.
  void respond(const char* sender, const std::string& request, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(connection_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<ShortcutPortal*>(data);
    const std::string name = method;
    if (std::string(interface) == "org.freedesktop.portal.Session") {
      // Close returns nothing, so the reply has no values.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      std::lock_guard lock(self->mutex_);
      ++self->closed_;
      return;
    }
    if (name == "CreateSession") {
      g_autoptr(GVariant) options = g_variant_get_child_value(params, 0);
      const std::string request = object_path("request", sender, option(options, "handle_token").c_str());
      const std::string session = object_path("session", sender, option(options, "session_handle_token").c_str());
      // Exported before the reply, so that a client closing the session at once finds the object
      // there.
      self->export_session(session);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      return self->respond(sender, request, 0, g_variant_builder_end(&results));
    }
    if (name == "BindShortcuts") {
      const gchar* session = nullptr;
      g_autoptr(GVariant) shortcuts = nullptr;
      g_autoptr(GVariant) options = nullptr;
      // session is borrowed from params and valid only during this call, while shortcuts and
      // options are references of our own that the autoptrs release.
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
      const std::string request = object_path("request", sender, option(options, "handle_token").c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      std::vector<Asked> asked;
      GVariantBuilder bound;
      g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      // Each round hands out a new reference to properties, hence the unref at the end of the
      // body; id is only borrowed.
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        asked.push_back({id, option(properties, "description"), option(properties, "preferred_trigger")});
        GVariantBuilder granted;
        g_variant_builder_init(&granted, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&granted, "{sv}", "description", g_variant_new_string(asked.back().description.c_str()));
        // A preferred trigger "CTRL+r" is described as "Press CTRL+r".
        const std::string trigger = "Press " + asked.back().preferred_trigger;
        g_variant_builder_add(&granted, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&granted));
        g_variant_unref(properties);
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      const bool grant = self->answer_ == Answer::Grant;
      // Ending the builder moves the shortcuts into the results; a refusal must clear it instead,
      // or its contents would leak.
      if (grant) g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      else g_variant_builder_clear(&bound);
      self->respond(sender, request, grant ? 0 : 1, g_variant_builder_end(&results));
      // Recorded after the response has been emitted, and the bind and its session under one lock,
      // so a test woken by a granted bind can press at once.
      std::lock_guard lock(self->mutex_);
      self->binds_.push_back(std::move(asked));
      if (grant) self->bound_session_ = session;
      self->changed_.notify_all();
      return;
    }
    // ListShortcuts is declared in the XML and so ends up here; the error keeps its caller from
    // waiting for a reply.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer) {
    if (std::string(property) == "version") return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  void export_session(const std::string& path) {
    // The two empty slots are for properties, of which the Session interface has none.
    static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, path.c_str(), node_->interfaces[1], &vtable, this, nullptr, nullptr);
  }

  void run() {
    // Has to come before the registration, which ties the object's callbacks to the context that
    // is the thread's default at that moment.
    g_main_context_push_thread_default(context_);
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{&on_call, &on_property, nullptr, {}};
    // Exported before the name is requested, so a client that sees the name also finds the object.
    g_dbus_connection_register_object(connection_, kPath, node_->interfaces[0], &vtable, this, nullptr, nullptr);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    // Stays 0 when the call fails or times out. A reply of 1 means the name is now ours; any other
    // value leaves owned_ false, yet ready_ is still set so the constructor does not wait forever.
    guint32 result = 0;
    if (reply) g_variant_get(reply, "(u)", &result);
    {
      std::lock_guard lock(mutex_);
      owned_ = result == 1;
      ready_ = true;
      changed_.notify_all();
    }
    g_main_loop_run(loop_);
    // Freed only after the loop has ended, as export_session() reads it from callbacks.
    g_dbus_node_info_unref(node_);
    g_main_context_pop_thread_default(context_);
  }

  // Set before the thread starts and not changed later, so on_call reads it without the lock.
  Answer answer_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  // Touched only on the portal's thread, so it needs no lock.
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  // Guards ready_, owned_, binds_, closed_ and bound_session_, which both threads use.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, owned_ = false;
  std::vector<std::vector<Asked>> binds_;
  std::size_t closed_ = 0;
  std::string bound_session_;
};

}  // namespace ostrel::e2e
