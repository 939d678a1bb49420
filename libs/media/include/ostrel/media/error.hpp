// The one error of the media tools, with its stable code and its message for the user.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::media {

struct MediaError {
  enum class Kind {
    NotInstalled,
    UnsupportedPlatform,
    Download,
    ChecksumMismatch,
    Install,
    Run,
    DecodeFailed,
    Cancelled,
    Io
  };

  Kind kind = Kind::Run;
  std::string text{};  // the variant's payload; for Io the error's own text

  static MediaError not_installed() { return {Kind::NotInstalled}; }
  static MediaError unsupported_platform(std::string key) { return {Kind::UnsupportedPlatform, std::move(key)}; }
  static MediaError download(std::string text) { return {Kind::Download, std::move(text)}; }
  static MediaError checksum_mismatch() { return {Kind::ChecksumMismatch}; }
  static MediaError install(std::string text) { return {Kind::Install, std::move(text)}; }
  static MediaError run(std::string text) { return {Kind::Run, std::move(text)}; }
  static MediaError decode_failed(std::string text) { return {Kind::DecodeFailed, std::move(text)}; }
  static MediaError cancelled() { return {Kind::Cancelled}; }
  static MediaError io(const IoError& e) { return {Kind::Io, e.message}; }

  std::string_view code() const;
  std::string message() const;
  CommandError to_command_error() const { return {std::string(code()), message()}; }
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

}  // namespace ostrel::media
