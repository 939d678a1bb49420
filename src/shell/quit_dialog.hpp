// The confirmation before quitting while something is in progress: a warning dialog
// without a parent window, answered through a callback on the UI thread.
#pragma once

#include "ostrel/shell/quit_flow.hpp"

#include <functional>

namespace ostrel::app::shell {

// UI thread. While the dialog is open a second call brings that dialog to the front and
// keeps the first callback; `answer` gets true only for the confirming button.
void ask_to_quit(const ostrel::shell::QuitPrompt& prompt, std::function<void(bool confirmed)> answer);

}  // namespace ostrel::app::shell
