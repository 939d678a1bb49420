// The one way the client hands a URL to another program: the desktop's default handler
// for the URL's scheme, as GIO finds it (mimeapps.list, the desktop entries). The
// sign-in's browser pages, the web and mail addresses our pages navigate to and the
// shell's opener all go through here. The launch runs on the UI thread and is bounded:
// a handler that does not take the URL in time is given up (cancelled) and reported.
//
// A URL may carry secrets in its query (an authorization request's state and PKCE
// challenge): failures name it only in its redacted form, in the log and in the error.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace ostrel::host {

inline constexpr std::chrono::milliseconds kOpenUrlBound{10'000};

using OpenOutcome = std::expected<void, std::string>;

// From any thread but the UI thread: waits at most `bound` for the handler to take the
// URL. The error is the desktop's text (or the time-out's), the URL redacted in it.
OpenOutcome open_url(const std::string& url, std::chrono::milliseconds bound = kOpenUrlBound);

// On the UI thread, without waiting: `done`, when given, gets the outcome on the UI
// thread. A failure is logged either way.
void open_url_async(const std::string& url, std::function<void(OpenOutcome)> done = {},
                    std::chrono::milliseconds bound = kOpenUrlBound);

}  // namespace ostrel::host
