// Titles of other programs' top-level windows, read over X11 from the window manager's
// client list. Nothing under Wayland.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::meeting {

// How long one reading of the titles may take, the connection included: a hung X
// server gives no titles instead of a stuck recording start.
inline constexpr std::chrono::milliseconds kTitlesDeadline{2000};

// The UTF-8 titles (_NET_WM_NAME) of the client windows whose _NET_WM_PID is one of
// `pids`, in the window manager's order. Every failure skips a window or gives an empty
// list; none when WAYLAND_DISPLAY is set, even to an empty text.
std::vector<std::string> titles(const std::vector<std::uint32_t>& pids,
                                std::chrono::milliseconds deadline = kTitlesDeadline);

}  // namespace ostrel::meeting
