/*
 * Turns JSON text into the records of the sign-in protocol and of the saved session, and writes
 * the saved session back as text. The static read functions pass their text and the names of the
 * known members through one shared template, and each Decode specialisation builds its record
 * field by field, returning at the first refusal. Absent required texts are the exception: they
 * are noted on the way and reported once the other fields have been looked at. Errors travel as
 * json::Error inside the decoders and reach callers of the read functions as bare message strings,
 * except for OAuthErrorBody, which has no error path.
 */
#include "ostrel/logto/documents.hpp"

#include <fmt/format.h>

#include <utility>

namespace ostrel::logto {
namespace {

template <class T>
using Read = std::expected<T, json::Error>;

// Whether the record (an object, or an array read by position) has the field at all;
// null counts as present.
bool present(const json::Value& record, std::size_t index, std::string_view key) {
  // For an array the index must be the field's place in the name list given to Fields::of. With
  // two elements, index 1 is present and index 2 is not.
  return record.is_object() ? record.contains(key) : index < record.size();
}

// Required texts whose absence is reported only after every present field was checked,
// the first missing one in table order.
struct Required {
  // A view, not a copy: the key's characters must outlive this object, which holds for the string
  // literals passed below.
  std::optional<std::string_view> first_missing;

  // An absent field yields an empty text as a placeholder, so the caller can go on to the next
  // field. The caller must therefore run check() before it uses the texts, or the placeholder
  // would pass for a real value.
  Read<std::string> text(const json::Fields& f, const json::Value& v, std::size_t index, std::string_view key) {
    if (!present(v, index, key)) {
      // Later absences do not overwrite the first: when a record lacks both `issuer` and
      // `token_endpoint`, and `issuer` is asked for first, the message names `issuer`.
      if (!first_missing) first_missing = key;
      return std::string();
    }
    // A refusal of a field that is there goes straight back to the caller, so it wins over an
    // absence noted earlier.
    return f.req<std::string>(key);
  }
  Read<void> check() const {
    // For a record without `state` the message reads "missing field `state`".
    if (first_missing) return std::unexpected(json::Error{fmt::format("missing field `{}`", *first_missing)});
    return {};
  }
};

// A field with a default when absent; null is refused like any other wrong kind.
template <class T>
Read<T> defaulted(const json::Fields& f, const json::Value& v, std::size_t index, std::string_view key, T fallback) {
  if (!present(v, index, key)) return fallback;
  // For `{"error": null}` the field counts as present, so control comes here and the fallback is
  // not used; for `{}` the fallback is returned above.
  return f.req<T>(key);
}

// Arrays of these records hold every field: a shorter one is refused too.
Read<void> exact_length(const json::Value& v, std::string_view record, std::size_t fields) {
  // Objects pass whatever they hold, since their fields are judged by name afterwards. An array of
  // 3 for Tokens gives "invalid length 3, expected struct Tokens with 4 elements".
  if (v.is_array() && v.size() != fields)
    return std::unexpected(
        json::Error{fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields)});
  return {};
}

template <class T>
std::expected<T, std::string> document(std::string_view text, std::initializer_list<std::string_view> members) {
  auto r = json::read_document<T>(text, members);
  // Only the message survives; callers outside the decoders do not see json::Error.
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// An unset text becomes an explicit null, so the member still appears in the written object.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

std::expected<json::Value, std::string> read_json(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(std::move(v.error().message));
  return std::move(*v);
}

std::expected<OidcConfig, std::string> OidcConfig::read(std::string_view text) {
  return document<OidcConfig>(text, {"issuer", "authorization_endpoint", "token_endpoint", "end_session_endpoint",
                                     "revocation_endpoint", "jwks_uri"});
}

std::expected<TokenResponse, std::string> TokenResponse::read(std::string_view text) {
  return document<TokenResponse>(text, {"access_token", "id_token", "refresh_token", "expires_in"});
}

OAuthErrorBody OAuthErrorBody::read(std::string_view text) {
  // Text that cannot be read gives the same default body as one without either member, so callers
  // cannot tell the two apart and need no error handling.
  return document<OAuthErrorBody>(text, {"error", "error_description"}).value_or(OAuthErrorBody{});
}

std::expected<Persisted, std::string> Persisted::read(std::string_view text) {
  return document<Persisted>(text, {"tokens", "pending"});
}

std::expected<std::string, std::string> Persisted::write() const {
  // The four names must stay the same as those in the Tokens decoder, or a saved session would not
  // be read back in full.
  json::Value t = json::Value::object();
  t["id_token"] = text_or_null(tokens.id_token);
  t["refresh_token"] = text_or_null(tokens.refresh_token);
  t["access_token"] = text_or_null(tokens.access_token);
  t["access_expires_at"] = tokens.access_expires_at ? json::Value(*tokens.access_expires_at) : json::Value();
  json::Value doc = json::Value::object();
  // The tokens object is moved into the document here, so it has to be filled completely before
  // this step.
  doc["tokens"] = std::move(t);
  if (pending) {
    json::Value p = json::Value::object();
    p["redirect_uri"] = pending->redirect_uri;
    p["state"] = pending->state;
    p["code_verifier"] = pending->code_verifier;
    doc["pending"] = std::move(p);
  } else {
    // No sign-in under way is stored as null, so both members are written in either case.
    doc["pending"] = nullptr;
  }
  try {
    // An exception raised while the text is produced becomes the error value, so callers handle
    // one kind of failure only.
    return doc.dump();
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ostrel::logto

namespace ostrel::json {

using logto::Required;

std::expected<logto::OidcConfig, Error> Decode<logto::OidcConfig>::read(const Value& v) {
  auto f = Fields::of(v, "OidcConfig",
                      {"issuer", "authorization_endpoint", "token_endpoint", "end_session_endpoint",
                       "revocation_endpoint", "jwks_uri"});
  if (!f) return std::unexpected(f.error());
  // Collects absences among the three required endpoints; the numbers 0, 1 and 2 passed below
  // follow the name list above.
  Required required;
  auto issuer = required.text(*f, v, 0, "issuer");
  if (!issuer) return std::unexpected(issuer.error());
  auto authorization = required.text(*f, v, 1, "authorization_endpoint");
  if (!authorization) return std::unexpected(authorization.error());
  auto token = required.text(*f, v, 2, "token_endpoint");
  if (!token) return std::unexpected(token.error());
  // The optional members are read before check() runs: if one of them is refused, that error is
  // returned even when `issuer` is missing as well.
  auto end_session = f->opt<std::string>("end_session_endpoint");
  if (!end_session) return std::unexpected(end_session.error());
  auto revocation = f->opt<std::string>("revocation_endpoint");
  if (!revocation) return std::unexpected(revocation.error());
  auto jwks = f->opt<std::string>("jwks_uri");
  if (!jwks) return std::unexpected(jwks.error());
  // Must come before the record is built, since the three texts may still be empty placeholders up
  // to this point.
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return logto::OidcConfig{std::move(*issuer),      std::move(*authorization), std::move(*token),
                           std::move(*end_session), std::move(*revocation),    std::move(*jwks)};
}

std::expected<logto::TokenResponse, Error> Decode<logto::TokenResponse>::read(const Value& v) {
  auto f = Fields::of(v, "TokenResponse", {"access_token", "id_token", "refresh_token", "expires_in"});
  if (!f) return std::unexpected(f.error());
  Required required;
  auto access = required.text(*f, v, 0, "access_token");
  if (!access) return std::unexpected(access.error());
  auto id = f->opt<std::string>("id_token");
  if (!id) return std::unexpected(id.error());
  auto refresh = f->opt<std::string>("refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  // The lifetime stays optional: a response without it is accepted, and the caller sees an unset
  // value instead of a number.
  auto expires = f->opt<std::int64_t>("expires_in");
  if (!expires) return std::unexpected(expires.error());
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return logto::TokenResponse{std::move(*access), std::move(*id), std::move(*refresh), *expires};
}

std::expected<logto::OAuthErrorBody, Error> Decode<logto::OAuthErrorBody>::read(const Value& v) {
  auto f = Fields::of(v, "OAuthErrorBody", {"error", "error_description"});
  if (!f) return std::unexpected(f.error());
  // Neither member is required, so an object holding just one of them decodes and leaves the other
  // empty.
  auto error = logto::defaulted<std::string>(*f, v, 0, "error", "");
  if (!error) return std::unexpected(error.error());
  auto description = logto::defaulted<std::string>(*f, v, 1, "error_description", "");
  if (!description) return std::unexpected(description.error());
  return logto::OAuthErrorBody{std::move(*error), std::move(*description)};
}

std::expected<logto::Tokens, Error> Decode<logto::Tokens>::read(const Value& v) {
  auto f = Fields::of(v, "Tokens", {"id_token", "refresh_token", "access_token", "access_expires_at"});
  if (!f) return std::unexpected(f.error());
  // Checked before the fields, because otherwise a short array would have opt asked for positions
  // past its end. An object may still leave out members, as all four are optional.
  if (auto ok = logto::exact_length(v, "Tokens", 4); !ok) return std::unexpected(ok.error());
  auto id = f->opt<std::string>("id_token");
  if (!id) return std::unexpected(id.error());
  auto refresh = f->opt<std::string>("refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  auto access = f->opt<std::string>("access_token");
  if (!access) return std::unexpected(access.error());
  auto expires = f->opt<std::int64_t>("access_expires_at");
  if (!expires) return std::unexpected(expires.error());
  return logto::Tokens{std::move(*id), std::move(*refresh), std::move(*access), *expires};
}

std::expected<logto::Pending, Error> Decode<logto::Pending>::read(const Value& v) {
  auto f = Fields::of(v, "Pending", {"redirect_uri", "state", "code_verifier"});
  if (!f) return std::unexpected(f.error());
  // Runs ahead of the field checks, so an array of two texts is refused for its length and not for
  // a missing `code_verifier`. For objects the absences are left to Required.
  if (auto ok = logto::exact_length(v, "Pending", 3); !ok) return std::unexpected(ok.error());
  Required required;
  auto redirect = required.text(*f, v, 0, "redirect_uri");
  if (!redirect) return std::unexpected(redirect.error());
  auto state = required.text(*f, v, 1, "state");
  if (!state) return std::unexpected(state.error());
  auto verifier = required.text(*f, v, 2, "code_verifier");
  if (!verifier) return std::unexpected(verifier.error());
  if (auto ok = required.check(); !ok) return std::unexpected(ok.error());
  return logto::Pending{std::move(*redirect), std::move(*state), std::move(*verifier)};
}

std::expected<logto::Persisted, Error> Decode<logto::Persisted>::read(const Value& v) {
  auto f = Fields::of(v, "Persisted", {"tokens", "pending"});
  if (!f) return std::unexpected(f.error());
  // A record without tokens gets a default Tokens, whereas one that is present goes through the
  // Tokens decoder with its own rules. No exact_length is applied to this outer record.
  auto tokens = logto::defaulted<logto::Tokens>(*f, v, 0, "tokens", {});
  if (!tokens) return std::unexpected(tokens.error());
  // Pending may be unset, which is how write() represents a session with no sign-in under way.
  auto pending = f->opt<logto::Pending>("pending");
  if (!pending) return std::unexpected(pending.error());
  return logto::Persisted{std::move(*tokens), std::move(*pending)};
}

}  // namespace ostrel::json
