#include "shell_commands.hpp"

#include "web_window.hpp"

#include <map>
#include <string_view>

namespace ostrel::host {
namespace {

using ShellCommand = void (*)(WebWindow&, Call&);

void start_dragging(WebWindow& window, Call& call) {
  if (auto moved = window.start_dragging(); !moved) return call.reply.reject(moved.error());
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
  it->second(caller, call);
  return true;
}

}  // namespace ostrel::host
