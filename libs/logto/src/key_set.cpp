/*
 * Reads a JSON Web Key Set and checks the signature of a compact JWS against it. Reading keeps
 * just the RSA and P-256 keys that can serve for signatures, each as two decoded byte strings
 * whose meaning depends on the kind. Checking splits the token, takes algorithm and key id from
 * its header, and tries the stored keys that fit. It looks at the signature only; the claims in
 * the payload are not examined.
 */
#include "ostrel/logto/key_set.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/base/signature.hpp"
#include "ostrel/logto/documents.hpp"

#include <algorithm>

namespace ostrel::logto {
namespace {

std::optional<std::string> text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  // A member of another kind reads as absent; callers that must tell the two apart also ask
  // contains().
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> bytes_member(const json::Value& object, const char* key) {
  auto text = text_member(object, key);
  return text ? base64::decode_url(*text) : std::nullopt;
}

// A signing key this client can use, or none.
std::optional<KeySet::Key> usable_key(const json::Value& jwk) {
  if (!jwk.is_object()) return std::nullopt;
  auto use = text_member(jwk, "use");
  // A key that states no use is accepted; one marked "enc" is skipped.
  if (use && *use != "sig") return std::nullopt;
  auto kty = text_member(jwk, "kty");
  // The kind set here is provisional. For an unknown key type both parts stay unset, and the key
  // is dropped before the kind matters.
  KeySet::Key key{KeySet::Key::Kind::Rsa, text_member(jwk, "kid"), text_member(jwk, "alg"), {}, {}};
  std::optional<std::string> first, second;
  if (kty == "RSA") {
    first = bytes_member(jwk, "n");
    second = bytes_member(jwk, "e");
  } else if (kty == "EC" && text_member(jwk, "crv") == "P-256") {
    key.kind = KeySet::Key::Kind::P256;
    first = bytes_member(jwk, "x");
    second = bytes_member(jwk, "y");
  }
  // Also catches a part that is missing or does not decode.
  if (!first || !second) return std::nullopt;
  key.first = std::move(*first);
  key.second = std::move(*second);
  return key;
}

std::optional<KeySet::Key::Kind> kind_for(const std::string& alg) {
  if (alg == "RS256") return KeySet::Key::Kind::Rsa;
  if (alg == "ES256") return KeySet::Key::Kind::P256;
  return std::nullopt;
}

bool signed_by(const KeySet::Key& key, std::string_view input, std::string_view signature) {
  return key.kind == KeySet::Key::Kind::Rsa ? signature::verify_rsa_sha256(key.first, key.second, input, signature)
                                            : signature::verify_p256_sha256(key.first, key.second, input, signature);
}

}  // namespace

std::expected<KeySet, std::string> KeySet::read(std::string_view text) {
  auto document = read_json(text);
  if (!document) return std::unexpected(document.error());
  auto keys = document->is_object() ? document->find("keys") : document->end();
  if (!document->is_object() || keys == document->end() || !keys->is_array())
    return std::unexpected(std::string("no \"keys\" array"));
  KeySet set;
  // An unusable key is skipped without failing the whole set, so the result may hold no keys at
  // all.
  for (const auto& jwk : *keys)
    if (auto key = usable_key(jwk)) set.keys_.push_back(std::move(*key));
  return set;
}

SignatureCheck KeySet::check(std::string_view compact_jws) const {
  const auto first_dot = compact_jws.find('.');
  const auto last_dot = compact_jws.rfind('.');
  // Exactly two dots are required. In "a.b.c" the search after the first dot finds the last one;
  // in "a.b.c.d" it finds the middle one, and "a.b" has first and last the same.
  if (first_dot == std::string_view::npos || first_dot == last_dot || compact_jws.find('.', first_dot + 1) != last_dot)
    return SignatureCheck::Invalid;
  // The signature covers the encoded header and payload as received, dot included, so the text is
  // not decoded and encoded again.
  const auto input = compact_jws.substr(0, last_dot);
  auto header_bytes = base64::decode_url(compact_jws.substr(0, first_dot));
  auto signature = base64::decode_url(compact_jws.substr(last_dot + 1));
  auto header =
      header_bytes ? read_json(*header_bytes) : std::expected<json::Value, std::string>(std::unexpected(std::string()));
  if (!signature || !header || !header->is_object()) return SignatureCheck::Invalid;
  auto alg = text_member(*header, "alg");
  auto kind = alg ? kind_for(*alg) : std::nullopt;
  if (!kind) return SignatureCheck::Unsupported;
  // A `kid` that is present but not a text leaves this unset, and the test below refuses it;
  // otherwise the token would be treated as one naming no key.
  auto kid = text_member(*header, "kid");
  // Extensions it would have us understand first: this client knows none.
  if ((header->contains("kid") && !kid) || header->contains("crit")) return SignatureCheck::Invalid;

  bool named = false;
  for (const auto& key : keys_) {
    // With a `kid` in the header, keys with another id or none are passed over; without one, each
    // key is a candidate.
    if (kid && key.kid != kid) continue;
    named = true;
    // The key's kind must fit the header's algorithm, and a key that names its own algorithm must
    // name the same one.
    if (key.kind == *kind && (!key.alg || key.alg == alg) && signed_by(key, input, *signature))
      return SignatureCheck::Valid;
  }
  // If the set holds only "a", a token naming "b" gives UnknownKey, while a token naming "a" with
  // a wrong signature gives Invalid.
  return kid && !named ? SignatureCheck::UnknownKey : SignatureCheck::Invalid;
}

}  // namespace ostrel::logto
