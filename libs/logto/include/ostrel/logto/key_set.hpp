// The tenant's signing keys (its JSON Web Key Set, from "jwks_uri") and the check of a
// compact JWS against them: RS256 with RSA keys, ES256 with P-256 keys. Keys of other
// kinds, or meant for other uses, are skipped.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::logto {

enum class SignatureCheck {
  Valid,
  Invalid,      // no key of the set signed it, or it is no compact JWS
  Unsupported,  // its "alg" is none this client verifies
  UnknownKey,   // its "kid" names no key of the set
};

class KeySet {
 public:
  // Refused when the text is no object with a "keys" array.
  static std::expected<KeySet, std::string> read(std::string_view text);

  SignatureCheck check(std::string_view compact_jws) const;

  struct Key {
    enum class Kind { Rsa, P256 } kind;
    std::optional<std::string> kid;
    std::optional<std::string> alg;
    std::string first;   // RSA: n; P-256: x
    std::string second;  // RSA: e; P-256: y
  };

 private:
  std::vector<Key> keys_;
};

}  // namespace ostrel::logto
