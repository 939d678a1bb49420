// Named commands from the web application: the table each module registers its
// commands in, typed argument reading, and the dispatcher.
//
// Adding a command: write its body in the module it belongs to,
//
//   Outcome rename(const Args& args, const CommandContext& call) {
//     auto id = args.req<std::string>("id");
//     if (!id) return std::unexpected(id.error());
//     ...
//     return json::Value();  // null
//   }
//
// and add it in the module's register_commands(CommandTable&) with its kind:
// table.sync (UI thread, short work only), table.async (the async workers),
// table.pool (one blocking-pool task; a failed task answers "join" or the code given)
// or table.deferred (work handed to workers of its own, answered when it ends).
// A new module's register_commands goes once into commands.cpp.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/host/app.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

// An argument that cannot be read; the call is rejected with this plain text.
struct ArgError {
  std::string text;
};

// How a call is rejected: a CommandError object {code, message} or a plain text.
class Rejection {
 public:
  Rejection(CommandError error) : value_(error.to_json()) {}
  Rejection(ArgError error) : value_(std::move(error.text)) {}
  static Rejection text(std::string text) { return Rejection(ArgError{std::move(text)}); }
  const json::Value& value() const { return value_; }

 private:
  json::Value value_;
};

using Outcome = std::expected<json::Value, Rejection>;

// The call's argument object, read by key with the strict JSON decoders.
class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  // Absent: "command <name> missing required key <key>"; null is a type error unless T
  // is itself optional.
  template <class T>
  std::expected<T, ArgError> req(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    auto r = json::Decode<T>::read(*v);
    if (!r) return std::unexpected(invalid(key, r.error().message));
    return std::move(*r);
  }

  // Absent and null are both none.
  template <class T>
  std::expected<std::optional<T>, ArgError> opt(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::optional<T>{};
    auto r = json::Decode<std::optional<T>>::read(*v);
    if (!r) return std::unexpected(invalid(key, r.error().message));
    return std::move(*r);
  }

 private:
  const json::Value* find(std::string_view key) const;
  ArgError invalid(std::string_view key, const std::string& reason) const;
  std::string_view command_;
  const json::Value& object_;
};

// What a command body gets besides its arguments.
struct CommandContext {
  host::App& app;
  std::string window;  // label of the calling window
  std::string command;

  // A registered shared state, or the plain-text rejection naming it and the command.
  template <class T>
  std::expected<std::shared_ptr<T>, ArgError> state() const {
    if (auto s = app.states().get<T>()) return s;
    return std::unexpected(missing_state(host::type_name(typeid(T))));
  }

 private:
  ArgError missing_state(const std::string& type) const;
};

enum class CommandKind { Sync, Async, Pool, Deferred };

using CommandBody = std::function<Outcome(const Args&, const CommandContext&)>;
// How a deferred body answers its call: once, from any thread.
using Answer = std::function<void(Outcome)>;
// A body that reads its arguments, hands its work to workers of its own and returns;
// `answer` is called when the work ends. Transfers are such bodies: their waits on a
// server must not hold the workers that serve other commands.
using DeferredBody = std::function<void(const Args&, const CommandContext&, Answer)>;

struct Command {
  CommandKind kind;
  CommandBody body;
  std::string join_code;  // answers a failed task of kind Pool
  DeferredBody deferred{};
};

class CommandTable {
 public:
  void sync(std::string name, CommandBody body);
  void async(std::string name, CommandBody body);
  void pool(std::string name, CommandBody body, std::string join_code = "join");
  void deferred(std::string name, DeferredBody body);

  // Exact bytes: no case folding, trimming or prefixes.
  const Command* find(std::string_view name) const;

 private:
  void add(std::string name, Command command);
  std::map<std::string, Command, std::less<>> commands_;
};

// A module's entry in the command table.
using CommandRegistrar = void (*)(CommandTable&);

// Serves one call from the bridge; false for an unknown name (the host then answers
// "Command <name> not found"). Runs on the UI thread.
bool dispatch(const CommandTable& table, host::App& app, host::Call call);

}  // namespace ostrel::app
