// The one error of the transcriber library, with its stable codes and display texts.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"

#include <expected>
#include <string>

namespace ostrel::transcribe {

struct TranscribeError {
  enum class Kind { NotImplemented, InvalidState, Connection, Cancelled, Io };
  Kind kind;
  std::string detail;  // the kind's text; empty for Cancelled

  static TranscribeError not_implemented(std::string what) { return {Kind::NotImplemented, std::move(what)}; }
  static TranscribeError invalid_state(std::string text) { return {Kind::InvalidState, std::move(text)}; }
  static TranscribeError connection(std::string text) { return {Kind::Connection, std::move(text)}; }
  static TranscribeError cancelled() { return {Kind::Cancelled, {}}; }
  static TranscribeError io(const IoError& e) { return {Kind::Io, e.message}; }

  // "transcribe.not_implemented", "transcribe.invalid_state", "transcribe.connection",
  // "transcribe.cancelled", "transcribe.io".
  std::string code() const;
  std::string message() const;
  CommandError to_command_error() const { return {code(), message()}; }
};

template <class T>
using TranscribeResult = std::expected<T, TranscribeError>;

}  // namespace ostrel::transcribe
