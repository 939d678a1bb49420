// The sound server's stream listings as `pactl` prints them: which programs capture from
// a microphone or play audio. Both forms of a listing pass the same filters: paused
// streams, the program's own streams, level meters and the sound server's own tools
// are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::meeting {

// The kept streams of one listing: every kept stream gives a name; only those with a
// valid process id give one, so the lists are parallel in order, not in length.
struct StreamClients {
  std::vector<std::string> names;
  std::vector<std::uint32_t> pids;

  bool operator==(const StreamClients&) const = default;
};

// The text form ("pactl list source-outputs"): the blocks after each `header`
// ("Source Output #", "Sink Input #"); text before the first header is dropped.
// Kept only for a pactl without JSON output: the text form does not escape line breaks
// inside values, so a client can forge a block with its stream name.
StreamClients parse_pactl_streams(std::string_view text, std::string_view header, std::uint32_t own_pid);

// The JSON form ("pactl -f json list ..."): an array of stream objects. None when the
// text is not such an array.
std::optional<StreamClients> parse_pactl_json_streams(std::string_view text, std::uint32_t own_pid);

// The value of `key` in one text block ("key = value" or key = "value"), without
// quotes; none when no line carries exactly that key.
std::optional<std::string> stream_property(std::string_view block, std::string_view key);

// A process id as the sound server reports it: decimal digits after an optional "+",
// within 32 bits.
std::optional<std::uint32_t> parse_stream_pid(std::string_view text);

}  // namespace ostrel::meeting
