// The one error value of the audio engine, with its fixed display texts and the
// "audio." codes the command layer answers with.
#pragma once

#include "ostrel/audio/types.hpp"
#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::audio {

struct AudioError {
  // ServerUnavailable: the sound server does not answer, or none runs; the detail
  // says which.
  enum class Kind { NoDevice, Unsupported, Device, NoData, Io, InvalidState, ServerUnavailable };
  Kind kind;
  std::string detail;  // the argument text (device id, device text, io text, state text)
  UnsupportedReason reason = UnsupportedReason::NotImplemented;  // for Unsupported only

  // The id comes from outside (a stored setting, the web application): what is echoed
  // of it is cut to kEchoedIdBytes.
  static AudioError no_device(std::string_view id);
  static AudioError unsupported(UnsupportedReason r) { return {Kind::Unsupported, {}, r}; }
  static AudioError device(std::string text) { return {Kind::Device, std::move(text)}; }
  static AudioError no_data() { return {Kind::NoData, {}}; }
  static AudioError io(const IoError& e) { return {Kind::Io, e.message}; }
  static AudioError invalid_state(std::string text) { return {Kind::InvalidState, std::move(text)}; }
  static AudioError server_unavailable(std::string reason) { return {Kind::ServerUnavailable, std::move(reason)}; }

  std::string code() const;
  std::string message() const;  // the display text
  CommandError to_command_error() const { return {code(), message()}; }
};

inline constexpr std::size_t kEchoedIdBytes = 200;

template <class T>
using AudioResult = std::expected<T, AudioError>;

}  // namespace ostrel::audio
