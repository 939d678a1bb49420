/*
 * Turns a listing of PulseAudio streams, as pactl text or as JSON, into the names and pids of the
 * programs that own them. Both parsers reduce a stream to the same StreamFields and pass it to
 * keep_if_wanted(), which holds the filter rules, so the two forms are judged alike. The text
 * parser cuts the listing into blocks at a header and scans a block line by line; the JSON parser
 * reads members of objects.
 */
#include "ostrel/meeting/streams.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/unicode.hpp"

#include <array>
#include <charconv>

namespace ostrel::meeting {
namespace {

constexpr std::array<std::string_view, 3> kSoundServerNames{"pavucontrol", "pulseaudio", "pipewire"};

// What the filters look at, whichever form the listing came in.
struct StreamFields {
  bool corked = false;
  std::optional<std::string> pid;
  std::optional<std::string> binary;
  std::optional<std::string> app_name;
  std::optional<std::string> media_name;
};

// A stream without a readable pid can still contribute its name, so out.names may be longer than
// out.pids and positions in the two do not correspond.
void keep_if_wanted(StreamFields fields, std::uint32_t own_pid, StreamClients& out) {
  if (fields.corked) return;
  std::optional<std::uint32_t> pid;
  if (fields.pid) pid = parse_stream_pid(*fields.pid);
  // An empty optional never equals a number, so a stream with no pid is not mistaken for our own.
  if (pid == own_pid) return;
  // The binary wins whenever it is present; the application name is a fallback for streams that
  // lack it.
  auto name = fields.binary ? std::move(fields.binary) : std::move(fields.app_name);
  if (!name) return;
  auto media = unicode::to_lower(fields.media_name.value_or(""));
  // Volume controls open "Peak detect" streams to drive their level meters, which are not a
  // program using the sound.
  if (media.find("peak detect") != std::string::npos) return;
  auto lowered = unicode::to_lower(*name);
  // Matched as a part of the name, so "pipewire-pulse" is dropped as well as "pipewire".
  for (auto server : kSoundServerNames)
    if (lowered.find(server) != std::string::npos) return;
  out.names.push_back(std::move(*name));
  if (pid) out.pids.push_back(pid.value());
}

// Lines split at line feeds, a carriage return before the feed removed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    // Without a further line feed, end is npos and substr returns the rest as the last line. A
    // text that ends with a feed yields no extra empty line.
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (f(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

bool is_corked(std::string_view block) {
  bool corked = false;
  for_each_line(block, [&](std::string_view line) {
    corked = ascii::iequals(unicode::trim_white_space(line), "corked: yes");
    return corked;
  });
  return corked;
}

// A member of another type counts as absent: a pid written as the number 42 gives none, the string
// "42" is taken.
std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::uint32_t> parse_stream_pid(std::string_view text) {
  // from_chars refuses a plus sign, so one is removed first: "+42" gives 42, while "++42", "-1"
  // and "4294967296" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value comes from the first line where the key is followed by "=", with blanks and
// surrounding quotes removed: media.name = "Call" gives Call.
std::optional<std::string> stream_property(std::string_view block, std::string_view key) {
  std::optional<std::string> value;
  for_each_line(block, [&](std::string_view line) {
    auto trimmed = unicode::trim_white_space(line);
    if (!trimmed.starts_with(key)) return false;
    auto rest = trimmed.substr(key.size());
    // The trimmed view lies inside rest, so the distance between their starts is the number of
    // leading blanks.
    rest.remove_prefix(static_cast<std::size_t>(unicode::trim_white_space(rest).data() - rest.data()));
    // This refuses a longer key that merely begins with the wanted one, such as "media.name.x" for
    // "media.name".
    if (!rest.starts_with('=')) return false;
    auto v = unicode::trim_white_space(rest.substr(1));
    while (v.starts_with('"')) v.remove_prefix(1);
    while (v.ends_with('"')) v.remove_suffix(1);
    value = std::string(v);
    return true;
  });
  return value;
}

StreamClients parse_pactl_streams(std::string_view text, std::string_view header, std::uint32_t own_pid) {
  StreamClients out;
  // An empty header would be found at the same position again and again, and the loop below would
  // not end.
  if (header.empty()) return out;
  auto at = text.find(header);
  while (at != std::string_view::npos) {
    auto start = at + header.size();
    auto next = text.find(header, start);
    auto block = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    at = next;
    if (is_corked(block)) continue;
    // corked keeps its default of false here because paused blocks were skipped above, before the
    // property scans.
    keep_if_wanted({.pid = stream_property(block, "application.process.id"),
                    .binary = stream_property(block, "application.process.binary"),
                    .app_name = stream_property(block, "application.name"),
                    .media_name = stream_property(block, "media.name")},
                   own_pid, out);
  }
  return out;
}

// None means the text is not a JSON array; a valid array without wanted streams gives an empty
// result instead.
std::optional<StreamClients> parse_pactl_json_streams(std::string_view text, std::uint32_t own_pid) {
  auto listing = json::parse_strict(text);
  if (!listing || !listing->is_array()) return std::nullopt;
  StreamClients out;
  for (const auto& stream : *listing) {
    if (!stream.is_object()) continue;
    auto corked = stream.find("corked");
    auto props = stream.find("properties");
    // Stands in for missing properties, so the lookups below find nothing and the stream is
    // dropped for want of a name. It is static because p may refer to it.
    static const json::Value kNone = json::Value::object();
    const auto& p = props != stream.end() && props->is_object() ? *props : kNone;
    keep_if_wanted({.corked = corked != stream.end() && corked->is_boolean() && corked->get<bool>(),
                    .pid = string_member(p, "application.process.id"),
                    .binary = string_member(p, "application.process.binary"),
                    .app_name = string_member(p, "application.name"),
                    .media_name = string_member(p, "media.name")},
                   own_pid, out);
  }
  return out;
}

}  // namespace ostrel::meeting
