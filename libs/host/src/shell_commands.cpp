/*
 * Serves shell commands by name from a static table. run_shell_command returns false for an
 * unknown name and leaves the reply untouched; a call that carries args_refusal is rejected with
 * it before a handler runs.
 */
#include "shell_commands.hpp"

#include "web_window.hpp"

#include "ostrel/base/command_error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::host {
namespace {

using ShellCommand = void (*)(WebWindow&, Call&);

// The window that "label" names (the caller's when none is) follows the pointer that
// pressed in the caller's view.
void start_dragging(WebWindow& caller, Call& call) {
  // The outer level holds a read error, the inner one whether a label was given. Arguments that
  // are no object, or lack the key, leave it empty and so select the caller.
  std::expected<std::optional<std::string>, json::Error> label = std::nullopt;
  if (call.args.is_object())
    if (auto given = call.args.find("label"); given != call.args.end())
      label = json::read<std::optional<std::string>>(*given);
  if (!label) return call.reply.reject(invalid_args_text(call.command, "label", label.error().message));
  WebWindow* moved = *label ? caller.sibling(**label) : &caller;
  // Only a given label can lead to null here, so **label may be read for the text.
  if (!moved) return call.reply.reject(CommandError{"window_label", App::no_window_text(**label)}.to_json());
  if (auto dragged = caller.start_dragging(*moved); !dragged) return call.reply.reject(dragged.error());
  call.reply.resolve(json::Value());
}

const std::map<std::string_view, ShellCommand>& commands() {
  static const std::map<std::string_view, ShellCommand> table{
      {"plugin:window|start_dragging", start_dragging},
  };
  return table;
}

}  // namespace

bool run_shell_command(WebWindow& caller, Call& call) {
  auto it = commands().find(call.command);
  if (it == commands().end()) return false;
  if (call.args_refusal) call.reply.reject(json::Value(*call.args_refusal));
  else it->second(caller, call);
  return true;
}

}  // namespace ostrel::host
