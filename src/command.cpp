#include "command.hpp"

#include "ostrel/base/runtime.hpp"

#include <stdexcept>

namespace ostrel::app {
namespace {

void answer(const host::Reply& reply, const Outcome& outcome) {
  if (outcome) reply.resolve(*outcome);
  else reply.reject(outcome.error().value());
}

Outcome run_body(const Command& command, const json::Value& args, const CommandContext& context) {
  return command.body(Args(context.command, args), context);
}

}  // namespace

const json::Value* Args::find(std::string_view key) const {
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

void CommandTable::sync(std::string name, CommandBody body) { add(std::move(name), {CommandKind::Sync, std::move(body), ""}); }
void CommandTable::async(std::string name, CommandBody body) { add(std::move(name), {CommandKind::Async, std::move(body), "join"}); }
void CommandTable::pool(std::string name, CommandBody body, std::string join_code) {
  add(std::move(name), {CommandKind::Pool, std::move(body), std::move(join_code)});
}

void CommandTable::deferred(std::string name, DeferredBody body) {
  add(std::move(name), {CommandKind::Deferred, {}, "join", std::move(body)});
}

void CommandTable::add(std::string name, Command command) {
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error("command registered twice: " + name);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

bool dispatch(const CommandTable& table, host::App& app, host::Call call) {
  const Command* command = table.find(call.command);
  if (!command) return false;
  CommandContext context{app, std::move(call.window), std::move(call.command)};
  if (command->kind == CommandKind::Sync) {
    answer(call.reply, run_body(*command, call.args, context));
    return true;
  }
  runtime::async_pool().post([command, context = std::move(context), args = std::move(call.args),
                              reply = std::move(call.reply)] {
    if (command->kind == CommandKind::Deferred) {
      try {
        command->deferred(Args(context.command, args), context, [reply](Outcome outcome) { answer(reply, outcome); });
      } catch (const std::exception& e) {
        answer(reply, std::unexpected(CommandError{command->join_code, "task " + context.command + " panicked: " + e.what()}));
      }
      return;
    }
    Outcome outcome;
    if (command->kind == CommandKind::Pool) {
      auto task = runtime::spawn_blocking([&] { return run_body(*command, args, context); }, context.command);
      try {
        outcome = task.get();
      } catch (const runtime::TaskFailure& failure) {
        outcome = std::unexpected(CommandError{command->join_code, failure.what()});
      }
    } else {
      try {
        outcome = run_body(*command, args, context);
      } catch (const std::exception& e) {
        outcome = std::unexpected(CommandError{command->join_code, "task " + context.command + " panicked: " + e.what()});
      }
    }
    answer(reply, outcome);
  });
  return true;
}

}  // namespace ostrel::app
