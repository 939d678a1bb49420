// The UI thread: which thread it is and whether its loop still takes work.
#pragma once

namespace ostrel::host {

// The calling thread becomes the UI thread.
void mark_ui_thread();
// After the event loop has ended, posted work is refused.
void stop_accepting_ui_jobs();

}  // namespace ostrel::host
