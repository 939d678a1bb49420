// The recording commands (start, stop, pause, resume) and recording control as this
// application wires it: its store, its one active recording, its events, its data
// folder and the hooks of the other subsystems.
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/recorder/context.hpp"

#include <expected>
#include <optional>
#include <type_traits>
#include <vector>

namespace ostrel::app::audio_commands {

// Needs the global store and the recording state registered.
std::expected<recorder::Context, ArgError> recorder_context(host::App& app, const std::string& command);

void register_commands(CommandTable& table);

// The JSON answer of a recording-control result: records by their own form, lists and
// optional values element by element, nothing as null.
template <class T>
json::Value answer_json(const T& value) {
  if constexpr (requires { value.to_json(); }) {
    return value.to_json();
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value ? answer_json(*value) : json::Value();
  } else if constexpr (requires { value.begin(); typename T::value_type; } && !std::is_convertible_v<T, std::string>) {
    json::Value list = json::Value::array();
    for (const auto& item : value) list.push_back(answer_json(item));
    return list;
  } else {
    return json::Value(value);
  }
}

template <class T>
Outcome answer(CommandResult<T> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) return json::Value();
  else return answer_json(*result);
}

}  // namespace ostrel::app::audio_commands
