/*
 * Maps the audio enums to the lower-case texts used in JSON and back. Going out, to_json wraps the
 * string that to_text picks by the enum's numeric value. Coming in, the Decode specialisations
 * pass their own text tables to read_variant. The two directions share no table, so a changed text
 * must be changed in both or a value no longer survives a round trip.
 */
#include "ostrel/audio/types.hpp"

#include <array>
#include <string>

namespace ostrel::audio {

std::string_view to_text(SourceKind kind) { return kind == SourceKind::Mic ? "mic" : "system"; }

std::string_view to_text(RecordingMode mode) {
  static constexpr std::array<std::string_view, 3> texts{"mic", "system", "both"};
  // The enum value is the index, unchecked, so the order of the texts must follow the enumerators.
  return texts[static_cast<std::size_t>(mode)];
}

std::string_view to_text(SessionState state) {
  static constexpr std::array<std::string_view, 5> texts{"idle", "starting", "recording", "paused", "stopping"};
  return texts[static_cast<std::size_t>(state)];
}

std::string_view to_text(UnsupportedReason reason) {
  static constexpr std::array<std::string_view, 4> texts{"mac_os_too_old", "not_implemented", "no_loopback_source",
                                                         "server_unavailable"};
  return texts[static_cast<std::size_t>(reason)];
}

std::string_view debug_name(UnsupportedReason reason) {
  static constexpr std::array<std::string_view, 4> names{"MacOsTooOld", "NotImplemented", "NoLoopbackSource",
                                                         "ServerUnavailable"};
  return names[static_cast<std::size_t>(reason)];
}

// Both leaves the switch and shares the final return, which lists the microphone first.
std::vector<SourceKind> sources_of(RecordingMode mode) {
  switch (mode) {
    case RecordingMode::Mic: return {SourceKind::Mic};
    case RecordingMode::System: return {SourceKind::System};
    case RecordingMode::Both: break;
  }
  return {SourceKind::Mic, SourceKind::System};
}

json::Value to_json(SourceKind kind) { return std::string(to_text(kind)); }
json::Value to_json(RecordingMode mode) { return std::string(to_text(mode)); }
json::Value to_json(SessionState state) { return std::string(to_text(state)); }
// An empty optional becomes JSON null, so "no reason" stays distinct from any text.
json::Value to_json(std::optional<UnsupportedReason> reason) {
  return reason ? json::Value(std::string(to_text(*reason))) : json::Value(nullptr);
}

}  // namespace ostrel::audio

namespace ostrel::json {
namespace {

// Reads one of a fixed set of lower-case texts; anything else names the accepted ones.
template <class E, std::size_t N>
std::expected<E, Error> read_variant(const Value& v, const std::array<std::pair<std::string_view, E>, N>& table) {
  if (!v.is_string()) return std::unexpected(detail::type_error(v, "a string"));
  // Binding a string reference is valid only because non-strings have already returned above.
  const auto& text = v.get_ref<const std::string&>();
  for (const auto& [name, value] : table)
    if (text == name) return value;
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    // The last entry is joined with "or", the earlier ones with commas: three entries give
    // "expected one of `mic`, `system` or `both`".
    if (i > 0) expected += i + 1 == N ? " or " : ", ";
    expected += "`" + std::string(table[i].first) + "`";
  }
  return std::unexpected(Error{"unknown variant `" + text + "`, expected " + (N > 1 ? "one of " : "") + expected});
}

}  // namespace

std::expected<audio::RecordingMode, Error> Decode<audio::RecordingMode>::read(const Value& v) {
  static constexpr std::array<std::pair<std::string_view, audio::RecordingMode>, 3> table{{
      {"mic", audio::RecordingMode::Mic},
      {"system", audio::RecordingMode::System},
      {"both", audio::RecordingMode::Both},
  }};
  return read_variant(v, table);
}

std::expected<audio::SourceKind, Error> Decode<audio::SourceKind>::read(const Value& v) {
  static constexpr std::array<std::pair<std::string_view, audio::SourceKind>, 2> table{{
      {"mic", audio::SourceKind::Mic},
      {"system", audio::SourceKind::System},
  }};
  return read_variant(v, table);
}

}  // namespace ostrel::json
