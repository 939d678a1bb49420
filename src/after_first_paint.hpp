// Start-up work that would compete with the start waits for the main window's page to
// report its first painted frame, or for a bound when no report comes (a window
// started hidden paints nothing).
#pragma once

#include "ostrel/host/app.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace ostrel::app::after_first_paint {

// How the page's report begins, as it logs it through `shell_log`.
inline constexpr std::string_view kReport = "first paint at ";
inline constexpr std::chrono::seconds kBound{10};

// Begins the wait and its bound; called once, on the UI thread, by the setup step.
void arm(host::App& app);

// Runs `work` on the UI thread once the wait is over; at once when it is over already
// or was never begun.
void run(host::App& app, std::function<void()> work);

// The main window starts hidden and paints nothing until the user opens it: the wait
// ends at once. UI thread.
void no_paint_coming(host::App& app);

// A line the page of `window` logged, on the UI thread: the main window's report ends
// the wait.
void note_page_log(host::App& app, std::string_view window, std::string_view message);

}  // namespace ostrel::app::after_first_paint
