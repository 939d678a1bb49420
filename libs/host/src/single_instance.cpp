/*
 * Keeps one primary process per identifier by owning that name on the session bus. claim()
 * connects, exports an object and requests the name; its outcome says whether this process is the
 * primary, was a later launch, or has no usable bus. In the primary, on_method_call unpacks a
 * forwarded launch and passes it to the stored callback. release() gives up only the name: the
 * connection and the exported object stay until destruction.
 */
#include "single_instance.hpp"

#include "session_bus.hpp"

#include "ostrel/base/log.hpp"

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
constexpr const char* kInterface = "app.ostrel.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='app.ostrel.SingleInstance'>"
    "<method name='SecondLaunch'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/><arg type='s' name='activation_token' direction='in'/></method>"
    "</interface></node>";

// Dots become path separators and other characters outside ASCII letters and digits become
// underscores: "app.my-tool" gives "/app/my_tool". Both processes derive the path this way, so the
// second one knows where to call. The identifier must have no empty part, since D-Bus refuses a
// path with two slashes in a row.
std::string object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : (g_ascii_isalnum(c) ? c : '_');
  return path;
}

// What the launcher (a desktop, a file manager, a browser) handed this launch so that
// the window it leads to may take the focus.
std::string launch_activation_token() {
  // The order is the preference, and a variable that is set but empty falls through to the next.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* token = g_getenv(name); token && *token) return token;
  return {};
}

}  // namespace

SingleInstance::~SingleInstance() {
  // GDBus holds a plain pointer to this object for incoming calls, so the export must end before
  // the object does. A registration of 0 means nothing was exported.
  if (connection_ && registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

SingleInstance::Outcome SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& argv,
                                              const std::string& cwd, OnMessage on_message,
                                              std::chrono::milliseconds bound) {
  std::string error;
  bool timed_out = false;
  connection_.reset(connect_bounded(bound, error, &timed_out));
  if (!connection_) {
    log::warn(kTarget, "no session bus ({}); running without the single-instance guarantee", error);
    return timed_out ? Outcome::BusHung : Outcome::NoBus;
  }
  name_ = identifier;
  // Stored before the export, so that a forwarded launch cannot meet an empty callback.
  on_message_ = std::move(on_message);
  const auto path = object_path(identifier);
  const auto timeout_ms = static_cast<int>(bound.count());

  // The object exists before the name, so a launch that finds the name finds the object.
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Only the method handler is set: the interface in kIntrospection has no properties, so the
  // getter and setter stay null.
  static const GDBusInterfaceVTable vtable{&SingleInstance::on_method_call, nullptr, nullptr, {}};
  // Every failure below returns, so the error is still empty at each call that may set it.
  g_autoptr(GError) err = nullptr;
  registration_ = g_dbus_connection_register_object(connection_.get(), path.c_str(), node->interfaces[0], &vtable, this,
                                                    nullptr, &err);
  if (!registration_) {
    log::warn(kTarget, "cannot export the single-instance object ({}); running as an ordinary instance",
              err ? err->message : "unknown error");
    // NoBus therefore also covers a live bus on which the object could not be exported.
    return Outcome::NoBus;
  }

  // The flag makes the bus answer at once when the name is taken, instead of putting this process
  // in line for it. The reply alone then tells the owner from a later launch.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", identifier.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (!reply) {
    log::warn(kTarget, "cannot claim {} on the session bus ({}); running as an ordinary instance", identifier,
              err ? err->message : "unknown error");
    // A call that ran into the time limit means a silent bus; other errors are treated like a
    // missing one.
    return g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Outcome::BusHung : Outcome::NoBus;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  // Any other answer goes on to the forwarding below with owner_ still false, so release() will do
  // nothing in this process.
  if (answer == 1 /* PRIMARY_OWNER */ || answer == 4 /* ALREADY_OWNER */) {
    owner_ = true;
    return Outcome::Primary;
  }

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  // Bus texts must be UTF-8: invalid bytes become the replacement character.
  auto valid = [](const std::string& text) {
    g_autofree gchar* v = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    return std::string(v);
  };
  for (const auto& a : argv) g_variant_builder_add(&args, "s", valid(a).c_str());
  // g_variant_new consumes the builder and copies the strings, so the temporaries may go at the
  // end of the statement. The result is a floating reference that the call below takes over, so it
  // is not freed here.
  GVariant* message = g_variant_new("(asss)", &args, valid(cwd).c_str(), valid(launch_activation_token()).c_str());
  g_autoptr(GVariant) forwarded =
      g_dbus_connection_call_sync(connection_.get(), identifier.c_str(), path.c_str(), kInterface, "SecondLaunch",
                                  message, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  // The running instance exists all the same: this process still steps aside.
  if (!forwarded)
    log::warn(kTarget, "the running instance did not take the second launch: {}", err ? err->message : "unknown error");
  return Outcome::SecondLaunch;
}

void SingleInstance::release(std::chrono::milliseconds bound) {
  if (!connection_ || !owner_) return;
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(bound.count()), nullptr, &err);
  if (!reply) log::warn(kTarget, "cannot release {}: {}", name_, err ? err->message : "unknown error");
  // Cleared after a failure too: a second release() returns at once instead of waiting for the
  // bound again.
  owner_ = false;
}

void SingleInstance::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (std::string_view(method) != "SecondLaunch") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  g_autoptr(GVariantIter) iter = nullptr;
  const char* cwd = nullptr;
  const char* token = nullptr;
  // GDBus has checked the parameters against kIntrospection, so this format fits them; the two
  // must change together. The "&s" forms lend pointers into the parameters and copy nothing.
  g_variant_get(parameters, "(as&s&s)", &iter, &cwd, &token);
  std::vector<std::string> argv;
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  // Copied before the answer: returning a value gives up the invocation, and the parameters that
  // cwd and token point into may go with it.
  std::string directory = cwd;
  std::string activation_token = token;
  // Answer first: the second process must not wait for what the instance does with it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (instance->on_message_) instance->on_message_(std::move(argv), std::move(directory), std::move(activation_token));
}

}  // namespace ostrel::host
