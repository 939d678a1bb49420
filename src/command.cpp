/*
 * Keeps the table of named commands and serves calls from it. dispatch looks up the name, runs the
 * command's receipt step if it has one, and packs command, arguments, context and reply into a
 * Task. A sync Task runs and answers on the spot. For the other kinds a run step and a settle step
 * share the Task, and settle turns the outcome or the task's failure into the answer.
 */
#include "command.hpp"

#include "ostrel/base/runtime.hpp"

#include <stdexcept>

namespace ostrel::app {
namespace {

void answer(const host::Reply& reply, Outcome outcome) {
  if (outcome) reply.resolve_text(std::move(outcome->text));
  else reply.reject(outcome.error().value());
}

// The task of an async or pool command: it reads what was left for it, runs the body
// and answers the call from its own thread.
struct Task {
  // Refers into the table, so the table must outlive every queued task.
  const Command& command;
  CommandBody received;  // the body handed over at receipt, when the command has one
  json::Value args;
  CommandContext context;
  host::Reply reply;

  Outcome run() const {
    // A binding made from a receipt has an empty body of its own; the one to run is what the
    // receipt step returned.
    const CommandBody& body = received ? received : command.binding.body;
    return body(Args(context.command, args), context);
  }
  void settle(std::expected<Outcome, runtime::TaskFailure> done) const {
    // A deferred function answers through its responder; here only when a reader
    // refused the call before it ran.
    if (done && command.kind == CommandKind::Deferred && *done) return;
    if (done) answer(reply, std::move(*done));
    else answer(reply, std::unexpected(CommandError{command.join_code, done.error().what()}));
  }
};

}  // namespace

const json::Value* Args::find(std::string_view key) const {
  // Arguments that are not an object hold no keys, so req reports a missing key and opt gives
  // none.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

ArgError Args::invalid(std::string_view key, const std::string& reason) const {
  return ArgError{host::invalid_args_text(command_, key, reason)};
}

ArgError CommandContext::missing_state(const std::string& type) const {
  return ArgError{"state not managed for field `" + type + "` on command `" + command +
                  "`. You must call `.manage()` before using this command"};
}

void CommandTable::sync(std::string name, Binding binding) {
  add(std::move(name), {CommandKind::Sync, std::move(binding), ""});
}
void CommandTable::async(std::string name, Binding binding) {
  add(std::move(name), {CommandKind::Async, std::move(binding), "join"});
}
void CommandTable::pool(std::string name, Binding binding, std::string join_code) {
  add(std::move(name), {CommandKind::Pool, std::move(binding), std::move(join_code)});
}

void CommandTable::deferred(std::string name, Binding binding) {
  add(std::move(name), {CommandKind::Deferred, std::move(binding), "join"});
}

void CommandTable::add(std::string name, Command command) {
  if (!commands_.emplace(name, std::move(command)).second) throw std::logic_error("command registered twice: " + name);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

bool dispatch(const CommandTable& table, host::App& app, host::Call call) {
  const Command* command = table.find(call.command);
  if (!command) return false;
  // A refusal is still an answer, so this returns true; false would make the host report the
  // command as not found.
  if (call.args_refusal) {
    call.reply.reject(json::Value(*call.args_refusal));
    return true;
  }
  CommandContext context{app, std::move(call.window), std::move(call.command), {}, std::move(call.scope)};
  CommandBody received;
  if (command->binding.receipt) {
    // call.command was moved into context above, so the name is read from there.
    auto body = command->binding.receipt(Args(context.command, call.args), context);
    if (!body) {
      answer(call.reply, std::unexpected(std::move(body.error())));
      return true;
    }
    received = std::move(*body);
  }
  // The arguments move only after the receipt step has read them; run builds a new Args over the
  // Task's own value.
  Task task{*command, std::move(received), std::move(call.args), std::move(context), std::move(call.reply)};
  if (command->kind == CommandKind::Sync) {
    answer(task.reply, task.run());
    return true;
  }
  // Set before the Task becomes const and shared. The reply is copied, so settle can still reject
  // a call whose readers failed.
  if (command->kind == CommandKind::Deferred)
    task.context.answer = [reply = task.reply](Outcome outcome) { answer(reply, std::move(outcome)); };
  // One hop: the worker or blocking-pool thread answers; the reply posts to the UI thread.
  auto shared = std::make_shared<const Task>(std::move(task));
  auto run = [shared] { return shared->run(); };
  auto settle = [shared](std::expected<Outcome, runtime::TaskFailure> done) { shared->settle(std::move(done)); };
  if (command->kind == CommandKind::Pool) runtime::spawn_blocking_then(run, settle, shared->context.command);
  else runtime::spawn_then(run, settle, shared->context.command);
  return true;
}

}  // namespace ostrel::app
