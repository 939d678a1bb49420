/*
 * Carries calls, answers and events between a page and the host. One script gives the page its
 * calling object; a second hands that object a message port and keeps the other end, with the
 * token, to itself. On the host side the call text is parsed into a command and arguments, and a
 * reply object delivers at most one answer as an envelope. Events travel the other way, as a
 * script that calls the page's dispatch. The page script has to be listening before the port
 * arrives, because the port is sent once.
 */
#include "ostrel/host/bridge.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ostrel::host {

// In the script, invoke numbers each call and keeps its callback under that number until the port
// brings an answer with the same id, so answers may come in any order. A failure rejects with its
// text as it is; a reply is parsed, and its ok member decides between value and error. The
// listener that takes the port runs in the capture phase and stops the event, so listeners added
// later do not see the port.
std::string bridge_script(std::string_view media_base) {
  // Replies arrive as envelope text, so a rejection carries exactly the native error
  // value instead of a wrapped Error object. Calls made before the host opens the
  // channel wait for it.
  static constexpr std::string_view script = R"JS((() => {
  if (window.__OSTREL__) return;
  const media = '@MEDIA@';
  const answers = new Map();
  const early = [];
  let port = null;
  let nextCall = 1;
  window.addEventListener('message', (e) => {
    if (port || e.source !== window || !e.data || e.data.ostrelBridge !== 'open' || e.ports.length !== 1) return;
    e.stopImmediatePropagation();
    port = e.ports[0];
    port.onmessage = (m) => {
      const answer = answers.get(m.data.id);
      if (!answer) return;
      answers.delete(m.data.id);
      answer(m.data);
    };
    for (const call of early) port.postMessage(call);
    early.length = 0;
  }, true);
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const call = { id: nextCall++, text: JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }) };
      answers.set(call.id, (answer) => ('failure' in answer ? reject(answer.failure) : resolve(answer.reply)));
      if (port) port.postMessage(call);
      else early.push(call);
    }).then((text) => {
      const envelope = JSON.parse(text);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  const listeners = new Map();
  let nextId = 1;
  // The host hands a view only the events it listens for, so each handler is also
  // registered there; the returned function removes both.
  const listen = (event, handler) => {
    const id = nextId++;
    let byId = listeners.get(event);
    if (!byId) {
      byId = new Map();
      listeners.set(event, byId);
    }
    byId.set(id, handler);
    const registered = invoke('plugin:event|listen', { event: String(event), handler: id }).catch((e) => {
      console.error(e);
      return null;
    });
    return () => {
      if (!byId.delete(id)) return;
      registered.then((eventId) => {
        if (eventId !== null) invoke('plugin:event|unlisten', { event: String(event), eventId }).catch(() => {});
      });
    };
  };
  const dispatch = (event, payload) => {
    const byId = listeners.get(event);
    if (!byId) return;
    for (const handler of [...byId.values()]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-ostrel-drag-region')) return;
    e.preventDefault();
    invoke('plugin:window|start_dragging', {}).catch(() => {});
  }, true);
  Object.defineProperty(window, '__OSTREL__', { value: Object.freeze({ invoke, listen, dispatch, media }) });
})();
)JS";
  std::string out(script);
  // 7 is the length of the marker, which must be present: replace throws when find reports no
  // position. The text goes in unescaped, so it must not hold a single quote, a backslash or a
  // line break.
  out.replace(out.find("@MEDIA@"), 7, media_base);
  return out;
}

// The token stays in this script's closure and is put before the text of each call, while the
// page's side holds just the port. The handler must take it off again, since parse_call_message
// expects plain JSON.
std::string bridge_channel_script(std::string_view token) {
  static constexpr std::string_view script = R"JS((() => {
  const handler = window.webkit.messageHandlers.ostrel;
  const token = '@TOKEN@';
  const { port1, port2 } = new MessageChannel();
  port1.onmessage = (e) => {
    const { id, text } = e.data;
    handler.postMessage(token + text).then(
      (reply) => port1.postMessage({ id, reply }),
      (error) => port1.postMessage({ id, failure: String(error) }));
  };
  window.postMessage({ ostrelBridge: 'open' }, '*', [port2]);
})();
)JS";
  std::string out(script);
  // The marker is 7 characters long here too. Hex digits, as new_bridge_token makes them, need no
  // escaping between the quotes.
  out.replace(out.find("@TOKEN@"), 7, token);
  return out;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// A fault inside one argument is that argument's error, as if it had been read alone.
std::expected<CallMessage, std::string> refused(const json::Refusal& refusal) {
  const auto& open = refusal.open_members;
  // open_members runs from the outside in, so "args" followed by a name means the fault lies
  // within that argument. The command must already have been read, which holds for calls from
  // bridge_script, as it writes cmd before args.
  if (open.size() >= 2 && open[0] == "args" && refusal.partial.is_object()) {
    auto cmd = refusal.partial.find("cmd");
    if (cmd != refusal.partial.end() && cmd->is_string()) {
      auto command = cmd->get<std::string>();
      auto text = invalid_args_text(command, open[1], refusal.error.message);
      // Still a valid message, with empty arguments and the error text, so the fault can be
      // reported for its command.
      return CallMessage{std::move(command), json::Value::object(), std::move(text)};
    }
  }
  return std::unexpected("malformed call message: " + refusal.error.message);
}

}  // namespace

// A call without args gets an empty object. The type of args is not checked here, so code reading
// them cannot assume an object.
std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
  auto value = json::parse_strict_traced(text);
  if (!value) return refused(value.error());
  if (!value->is_object()) return std::unexpected(std::string("malformed call message: not an object"));
  auto cmd = value->find("cmd");
  if (cmd == value->end() || !cmd->is_string())
    return std::unexpected(std::string("malformed call message: no command name"));
  CallMessage message{cmd->get<std::string>(), json::Value::object()};
  if (auto args = value->find("args"); args != value->end()) message.args = std::move(*args);
  return message;
}

std::string reply_envelope(bool ok, const json::Value& value) {
  json::Value envelope = json::Value::object();
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = value;
  // Invalid UTF-8 is replaced by U+FFFD; with the default handler dump would throw and the call
  // would get no answer.
  return envelope.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Rewrites non-ASCII characters as JSON escapes, which keeps the meaning because valid JSON holds
// such characters only inside strings. Text that is already ASCII comes back unchanged.
std::string ascii_envelope(std::string envelope) {
  const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  const auto first = std::ranges::find_if_not(envelope, is_ascii);
  // ICU indexes with 32 bits; a longer text goes as it is, only slower.
  if (first == envelope.end() || envelope.size() > std::numeric_limits<std::int32_t>::max()) return envelope;
  std::string out;
  // Typical answers carry a few non-ASCII characters in their titles.
  out.reserve(envelope.size() + envelope.size() / 8);
  out.append(envelope.begin(), first);
  const auto escape = [&out](std::uint16_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    const char text[] = {'\\', 'u', hex[unit >> 12], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
    out.append(text, sizeof text);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(envelope.data());
  const auto n = static_cast<std::int32_t>(envelope.size());
  // Everything before this index has already been copied.
  auto i = static_cast<std::int32_t>(first - envelope.begin());
  while (i < n) {
    if (bytes[i] < 0x80) {
      // Copies a whole stretch of ASCII at once instead of byte by byte.
      const std::int32_t run = i;
      while (i < n && bytes[i] < 0x80) ++i;
      out.append(envelope, static_cast<std::size_t>(run), static_cast<std::size_t>(i - run));
      continue;
    }
    UChar32 c;
    // Moves i past the character and sets c below zero for a malformed sequence, which becomes the
    // replacement character.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) c = 0xFFFD;
    if (U_IS_BMP(c)) {
      escape(static_cast<std::uint16_t>(c));
    } else {
      escape(U16_LEAD(c));
      escape(U16_TRAIL(c));
    }
  }
  return out;
}

std::string event_script(std::string_view event, const json::Value& payload) {
  // ASCII-only JSON is a valid JavaScript literal whatever the text holds.
  auto literal = [](const json::Value& v) { return v.dump(-1, ' ', true, json::Value::error_handler_t::replace); };
  // The name is written as a JSON string too, so quotes in it cannot end the argument early. In a
  // page without the bridge object the script does nothing. Event "tick" with payload 3 ends in
  // dispatch("tick", 3).
  return "window.__OSTREL__ && window.__OSTREL__.dispatch(" + literal(json::Value(std::string(event))) + ", " +
         literal(payload) + ");";
}

// Copies of a reply share one channel, and with it the flag that marks it as answered.
Reply::Reply(std::function<void(std::string)> deliver) : channel_(std::make_shared<Channel>()) {
  channel_->deliver = std::move(deliver);
}

// value_text must already be valid JSON: it goes into the envelope unchecked. The text 5 becomes
// {"ok":true,"value":5}.
void Reply::resolve_text(std::string value_text) const {
  // The exchange sets the flag and reads its old value in one step, so when copies answer at the
  // same time one wins and the others do nothing.
  if (channel_->answered.exchange(true)) return;
  // The same text reply_envelope gives for the value: members "ok" and "value", compact.
  static constexpr std::string_view prefix = R"({"ok":true,"value":)";
  std::string envelope = std::move(value_text);
  // Makes room for prefix, value and closing brace at once, so a large value is moved to new
  // memory at most once.
  envelope.reserve(prefix.size() + envelope.size() + 1);
  envelope.insert(0, prefix);
  envelope.push_back('}');
  channel_->deliver(std::move(envelope));
}

void Reply::settle(bool ok, const json::Value& value) const {
  // The same flag as in resolve_text: whichever of the two answers first counts.
  if (channel_->answered.exchange(true)) return;
  channel_->deliver(reply_envelope(ok, value));
}

}  // namespace ostrel::host
