// The confirmation before quitting while something is in progress: a warning dialog
// over the main window, which leaves the application's other windows usable, answered
// through a callback on the UI thread. It opens on the workspace the user is on, above
// the client's other windows, and says what is in progress as long as it stays open.
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/shell/quit_flow.hpp"

#include <functional>
#include <optional>

namespace ostrel::app::shell {

// What the dialog would ask now, from the labels, the active recording and every user's
// uploads; none when quitting needs no question.
std::optional<ostrel::shell::QuitPrompt> quit_question(host::App& app);

// UI thread. The dialog shows after the UI thread's work queued so far, so a show of
// the main window asked just before comes first; it stands over the main window when
// that is shown on the user's workspace, else in the middle of the screen. While the
// dialog is open a second call gives it `prompt`'s texts, brings it to the user's
// workspace and to the front, and keeps the first callback; `answer` gets true only for
// the confirming button.
void ask_to_quit(host::App& app, const ostrel::shell::QuitPrompt& prompt, std::function<void(bool confirmed)> answer);

// UI thread, after whatever the dialog's question depends on may have changed: an open
// dialog takes the question of the moment, or closes unanswered when there is none, and
// comes back above the client's other windows.
void follow_quit_question(host::App& app);

}  // namespace ostrel::app::shell
