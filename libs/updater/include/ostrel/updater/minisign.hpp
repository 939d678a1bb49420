// Minisign public keys and signatures, read strictly, and their verification with
// Ed25519 (libsodium): "Ed" signs the file itself, "ED" its BLAKE2b-512 hash.
//
// A key file is an untrusted comment line and a key line; a signature file is an
// untrusted comment line, the signature line, a trusted comment line and the global
// signature line, which signs the signature together with the trusted comment. Lines
// end in LF (CRLF is accepted); the final line end may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::updater::minisign {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a key file.
  static Result<PublicKey> parse(std::string_view file_text);
  // Standard base64 of a key file's text, as the build setting holds it; white space
  // around it is ignored.
  static Result<PublicKey> from_base64(std::string_view text);
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment{};  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a signature file, or the standard base64 of that text.
  static Result<Signature> parse(std::string_view text_or_base64);
};

// Checks the key id, the signature over the message (for a prehashed signature, over
// `message`'s BLAKE2b-512) and the global signature.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// Verifies an open file from its start: a prehashed signature reads it in pieces, a
// legacy one maps it whole.
Result<void> verify_fd(const PublicKey& key, const Signature& signature, int fd);

// Whether one of the trusted comment's words (separated by spaces or tabs) is `word`.
bool has_word(std::string_view trusted_comment, std::string_view word);

}  // namespace ostrel::updater::minisign
