// One instance per user login: the first process owns a name on the session bus; a
// later one forwards its argument list, working directory and the activation token its
// launcher gave it to it and stops. Every bus call here is bounded, so a hung instance
// or bus never hangs a start.
#pragma once

#include "ostrel/host/glib_ptr.hpp"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::host {

class SingleInstance {
 public:
  // The token is the launch's XDG_ACTIVATION_TOKEN (else DESKTOP_STARTUP_ID), empty
  // without one: the running instance needs it to be let to the front.
  using OnMessage = std::function<void(std::vector<std::string> argv, std::string cwd, std::string activation_token)>;
  // BusHung: the bus took the connection but did not answer within the bound.
  enum class Outcome { Primary, SecondLaunch, NoBus, BusHung };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Messages from later launches reach `on_message` on the main context.
  Outcome claim(const std::string& identifier, const std::vector<std::string>& argv, const std::string& cwd,
                OnMessage on_message, std::chrono::milliseconds bound);
  // Gives the name back and waits (bounded) until the bus has done so.
  void release(std::chrono::milliseconds bound);

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  bool owner_ = false;
  std::string name_;
  OnMessage on_message_;
};

}  // namespace ostrel::host
