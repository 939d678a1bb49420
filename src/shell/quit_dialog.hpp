// The confirmation before quitting while something is in progress: a warning dialog
// over the main window, which leaves the application's other windows usable, answered
// through a callback on the UI thread.
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/shell/quit_flow.hpp"

#include <functional>

namespace ostrel::app::shell {

// UI thread. The dialog shows after the UI thread's work queued so far, so a show of
// the main window asked just before comes first; it stands over the main window when
// that is shown, else in the middle of the screen above the widget. While the dialog
// is open a second call brings that dialog to the front and keeps the first callback;
// `answer` gets true only for the confirming button.
void ask_to_quit(host::App& app, const ostrel::shell::QuitPrompt& prompt, std::function<void(bool confirmed)> answer);

}  // namespace ostrel::app::shell
