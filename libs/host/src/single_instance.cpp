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
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

std::string object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : (g_ascii_isalnum(c) ? c : '_');
  return path;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (connection_) {
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
  }
}

SingleInstance::Outcome SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& argv,
                                              const std::string& cwd, OnMessage on_message,
                                              std::chrono::milliseconds bound) {
  std::string error;
  connection_ = connect_bounded(bound, error);
  if (!connection_) {
    log::warn(kTarget, "no session bus ({}); running without the single-instance guarantee", error);
    return Outcome::NoBus;
  }
  name_ = identifier;
  on_message_ = std::move(on_message);
  const auto path = object_path(identifier);
  const auto timeout_ms = static_cast<int>(bound.count());

  // The object exists before the name, so a launch that finds the name finds the object.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&SingleInstance::on_method_call, nullptr, nullptr, {}};
  GError* err = nullptr;
  registration_ = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable, this,
                                                    nullptr, &err);
  g_dbus_node_info_unref(node);
  if (!registration_) {
    log::warn(kTarget, "cannot export the single-instance object ({}); running as an ordinary instance",
              err ? err->message : "unknown error");
    g_clear_error(&err);
    return Outcome::NoBus;
  }

  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", identifier.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (!reply) {
    log::warn(kTarget, "cannot claim {} on the session bus ({}); running as an ordinary instance", identifier,
              err ? err->message : "unknown error");
    g_clear_error(&err);
    return Outcome::NoBus;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == 1 /* PRIMARY_OWNER */ || answer == 4 /* ALREADY_OWNER */) {
    owner_ = true;
    return Outcome::Primary;
  }

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  // Bus texts must be UTF-8: invalid bytes become the replacement character.
  auto valid = [](const std::string& text) {
    gchar* v = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = v;
    g_free(v);
    return out;
  };
  for (const auto& a : argv) g_variant_builder_add(&args, "s", valid(a).c_str());
  reply = g_dbus_connection_call_sync(connection_, identifier.c_str(), path.c_str(), kInterface, "SecondLaunch",
                                      g_variant_new("(ass)", &args, valid(cwd).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                      timeout_ms, nullptr, &err);
  if (reply) {
    g_variant_unref(reply);
  } else {
    // The running instance exists all the same: this process still steps aside.
    log::warn(kTarget, "the running instance did not take the second launch: {}", err ? err->message : "unknown error");
    g_clear_error(&err);
  }
  return Outcome::SecondLaunch;
}

void SingleInstance::release(std::chrono::milliseconds bound) {
  if (!connection_ || !owner_) return;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name_.c_str()),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(bound.count()), nullptr, &err);
  if (reply) g_variant_unref(reply);
  else log::warn(kTarget, "cannot release {}: {}", name_, err ? err->message : "unknown error");
  g_clear_error(&err);
  owner_ = false;
}

void SingleInstance::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (std::string_view(method) != "SecondLaunch") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* iter = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  std::vector<std::string> argv;
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string directory = cwd;
  // Answer first: the second process must not wait for what the instance does with it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (instance->on_message_) instance->on_message_(std::move(argv), std::move(directory));
}

}  // namespace ostrel::host
