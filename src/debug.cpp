#include "debug.hpp"

namespace ostrel::app::debug {
namespace {

constexpr std::string_view kMainWindow = "main";

Outcome open_tools(const CommandContext& call) {
  if (host::Window* window = call.app.window(call.window)) window->open_devtools();
  return json::Value();
}

Outcome debug_enable(const Args& args, const CommandContext& call) {
  auto state = call.state<DebugState>();
  if (!state) return std::unexpected(state.error());
  auto code = args.req<std::string>("code");
  if (!code) return std::unexpected(code.error());
  if (auto done = enable(**state, call.window, *code, kUnlockCode); !done) return std::unexpected(done.error());
  return open_tools(call);
}

Outcome debug_open_devtools(const Args&, const CommandContext& call) {
  auto state = call.state<DebugState>();
  if (!state) return std::unexpected(state.error());
  if (auto allowed = may_open_devtools(**state, call.window); !allowed) return std::unexpected(allowed.error());
  return open_tools(call);
}

}  // namespace

CommandResult<void> enable(DebugState& state, std::string_view window, std::string_view code,
                           std::string_view unlock_code) {
  if (window != kMainWindow) return std::unexpected(CommandError{"debug_window", "仅主窗口支持调试入口"});
  if (unlock_code.empty() || code != unlock_code)
    return std::unexpected(CommandError{"debug_invalid_code", "调试口令不正确"});
  state.enabled = true;
  return {};
}

CommandResult<void> may_open_devtools(const DebugState& state, std::string_view window) {
  if (window != kMainWindow || !state.enabled) return std::unexpected(CommandError{"debug_disabled", "尚未启用调试模式"});
  return {};
}

void register_commands(CommandTable& table) {
  table.sync("debug_enable", debug_enable);
  table.sync("debug_open_devtools", debug_open_devtools);
}

}  // namespace ostrel::app::debug
