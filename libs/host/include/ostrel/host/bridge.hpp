// The JavaScript bridge between a page and native code: the injected script, the
// message a page sends for one command call, and the call's answer channel.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/host/access.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::host {

// Injected at document start into the top frame of the application's pages:
// window.__OSTREL__ with invoke(command, args) -> Promise and listen(event, handler)
// -> unlisten, and `media`, the base URL of local media for players (empty when the
// loopback media server is not running). Its calls go out only once the host has
// opened the view's channel (bridge_channel_script). A primary press on an element
// marked data-ostrel-drag-region starts dragging the window.
std::string bridge_script(std::string_view media_base = {});

// Evaluated by the host in kBridgeWorld of one window's own view, for each of our pages
// it commits: the only code that reaches the message handler, which exists in that
// world alone. It hands the page's script one end of a message channel and posts each
// call on it, prefixed with the window's token. A view that shares the window's content
// manager (a popup, related to its opener) is never given it, so nothing in it can post.
std::string bridge_channel_script(std::string_view token);

// The script world that holds the message handler and the channel's native end.
inline constexpr std::string_view kBridgeWorld = "ostrel-bridge";

// A fresh random token (hex) for one window's bridge.
std::string new_bridge_token();

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "ostrel";

// The body a page posts: {"cmd": text, "args": value}.
struct CallMessage {
  std::string command;
  json::Value args;
  // A fault inside one argument (nesting deeper than json::max_depth included, found
  // before anything walks the value): that argument's error text, the answer once the
  // command is known to exist. `args` is then empty.
  std::optional<std::string> args_refusal{};
};
// Refused: any other fault, as a "malformed call message" text.
std::expected<CallMessage, std::string> parse_call_message(std::string_view text);

// The framework's text for an argument that cannot be read:
// "invalid args `key` for command `name`: reason".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The text that settles the page's promise: resolves with the value or rejects with
// exactly the error value ({code, message} object or plain text).
std::string reply_envelope(bool ok, const json::Value& value);

// The envelope as it is handed to WebKit: every character beyond ASCII written as a \u
// escape (a pair beyond the BMP, U+FFFD for a byte that is not UTF-8), so that the page
// reads the same value. WebKit keeps a string of ASCII at one byte per character through
// the reply's copies and the page's parse, any other at two. Pure ASCII comes back as it
// was, without a copy.
std::string ascii_envelope(std::string envelope);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const json::Value& payload);

// Answers one call exactly once, from any thread; later answers are ignored.
class Reply {
 public:
  // `deliver` receives the envelope text once and must bring it to the UI thread.
  explicit Reply(std::function<void(std::string)> deliver);

  void resolve(const json::Value& value) const { settle(true, value); }
  // Resolves with a value whose JSON text is written already; the envelope is made
  // around it in place.
  void resolve_text(std::string value_text) const;
  void reject(const json::Value& error) const { settle(false, error); }
  bool answered() const { return channel_->answered.load(); }

 private:
  struct Channel {
    std::atomic<bool> answered{false};
    std::function<void(std::string)> deliver;
  };
  void settle(bool ok, const json::Value& value) const;
  std::shared_ptr<Channel> channel_;
};

// One command call as the dispatcher receives it.
struct Call {
  std::string command;
  json::Value args;    // the argument object
  std::string window;  // label of the calling window
  Reply reply;
  CallScope scope{};  // the request scope of the admitting grants
  // Set when an argument could not be read: whoever serves the command answers it.
  std::optional<std::string> args_refusal{};
};

// Returns false for an unknown command; the host then rejects the call with
// "Command <name> not found".
using CommandHandler = std::function<bool(Call)>;

}  // namespace ostrel::host
