/*
 * Keeps the developer tools behind a flag that the right code sets. Both commands ask a decision
 * function first and open the tools only if it agrees; the web view's toggle command uses the same
 * check.
 */
#include "debug.hpp"

namespace ostrel::app::debug {
namespace {

constexpr std::string_view kMainWindow = "main";

void open_tools(host::App& app, const std::string& label) {
  // The window may be gone; then nothing opens and the command still succeeds.
  if (host::Window* window = app.window(label)) window->open_devtools();
}

CommandResult<void> debug_enable(DebugState& state, const std::string& code, host::App& app, const std::string& label) {
  if (auto done = enable(state, label, code, kUnlockCode); !done) return done;
  open_tools(app, label);
  return {};
}

CommandResult<void> debug_open_devtools(const DebugState& state, host::App& app, const std::string& label) {
  if (auto allowed = may_open_devtools(state, label); !allowed) return allowed;
  open_tools(app, label);
  return {};
}

}  // namespace

CommandResult<void> enable(DebugState& state, std::string_view window, std::string_view code,
                           std::string_view unlock_code) {
  // The window is checked before the code, so another window gets the same answer whatever code it
  // sends.
  if (window != kMainWindow) return std::unexpected(CommandError{"debug_window", "仅主窗口支持调试入口"});
  // The empty check comes first, because an empty code would otherwise equal an empty unlock code.
  if (unlock_code.empty() || code != unlock_code)
    return std::unexpected(CommandError{"debug_invalid_code", "调试口令不正确"});
  state.enabled = true;
  return {};
}

CommandResult<void> may_open_devtools(const DebugState& state, std::string_view window) {
  if (window != kMainWindow || !state.enabled)
    return std::unexpected(CommandError{"debug_disabled", "尚未启用调试模式"});
  return {};
}

void register_commands(CommandTable& table) {
  table.sync("debug_enable", bind(debug_enable, state<DebugState>, req<std::string>("code"), app_handle, window_label));
  table.sync("debug_open_devtools", bind(debug_open_devtools, state<DebugState>, app_handle, window_label));
}

}  // namespace ostrel::app::debug
