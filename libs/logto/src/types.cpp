/*
 * Decodes the configuration and the sign-in options that callers supply as JSON. Each decoder
 * first has Fields::of accept the record, then reads the fields in order and returns the first
 * error, so a record is handed out only when every field was accepted. The helpers serve fields
 * that may be left out and fall back to an empty value.
 */
#include "ostrel/logto/types.hpp"

namespace ostrel::json {
namespace {

// A member given at all (null included): objects by key, arrays by position.
bool present(const Value& record, std::size_t index, std::string_view key) {
  return record.is_object() ? record.contains(key) : index < record.size();
}

template <class T>
std::expected<T, Error> defaulted(const Fields& f, const Value& v, std::size_t index, std::string_view key) {
  // An absent list becomes an empty one, so callers need not tell "not given" from "given but
  // empty".
  if (!present(v, index, key)) return T{};
  return f.req<T>(key);
}

// An object whose member values are all texts; absent is empty, anything else refused.
std::expected<std::map<std::string, std::string>, Error> string_map(const Value& v, std::size_t index,
                                                                    std::string_view key) {
  std::map<std::string, std::string> out;
  if (!present(v, index, key)) return out;
  // Both lookups rely on the presence test above: the key or position is known to exist here.
  const Value& map = v.is_object() ? v.at(std::string(key)) : v.at(index);
  // Puts the field's name before the inner message, as in "field `extraParams`: ...", since the
  // inner error speaks only of the value.
  auto fail = [&](const Error& e) { return std::unexpected(Error{"field `" + std::string(key) + "`: " + e.message}); };
  if (!map.is_object()) return fail(detail::type_error(map, "a map"));
  for (const auto& [name, item] : map.items()) {
    // One value that is not a text refuses the whole map; no partly filled map is returned.
    auto text = Decode<std::string>::read(item);
    if (!text) return fail(text.error());
    out.emplace(name, std::move(*text));
  }
  return out;
}

}  // namespace

std::expected<logto::LogtoConfig, Error> Decode<logto::LogtoConfig>::read(const Value& v) {
  auto f = Fields::of(v, "LogtoConfig", {"endpoint", "appId", "scopes"});
  if (!f) return std::unexpected(f.error());
  auto endpoint = f->req<std::string>("endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  auto app_id = f->req<std::string>("appId");
  if (!app_id) return std::unexpected(app_id.error());
  // The 2 is the place of `scopes` in the name list above and must change with it, or a record
  // given as an array would be tested at the wrong position.
  auto scopes = defaulted<std::vector<std::string>>(*f, v, 2, "scopes");
  if (!scopes) return std::unexpected(scopes.error());
  return logto::LogtoConfig{std::move(*endpoint), std::move(*app_id), std::move(*scopes)};
}

std::expected<logto::DirectSignIn, Error> Decode<logto::DirectSignIn>::read(const Value& v) {
  auto f = Fields::of(v, "DirectSignIn", {"method", "target"});
  if (!f) return std::unexpected(f.error());
  auto method = f->req<std::string>("method");
  if (!method) return std::unexpected(method.error());
  auto target = f->req<std::string>("target");
  if (!target) return std::unexpected(target.error());
  return logto::DirectSignIn{std::move(*method), std::move(*target)};
}

std::expected<logto::SignInOptions, Error> Decode<logto::SignInOptions>::read(const Value& v) {
  auto f =
      Fields::of(v, "SignInOptions",
                 {"redirectUri", "firstScreen", "identifiers", "directSignIn", "loginHint", "prompt", "extraParams"});
  if (!f) return std::unexpected(f.error());
  // Filled step by step; on an error the partly filled object is dropped and only the error goes
  // back.
  logto::SignInOptions out;
  auto redirect = f->req<std::string>("redirectUri");
  if (!redirect) return std::unexpected(redirect.error());
  out.redirect_uri = std::move(*redirect);
  auto first_screen = f->opt<std::string>("firstScreen");
  if (!first_screen) return std::unexpected(first_screen.error());
  out.first_screen = std::move(*first_screen);
  // Left out, this gives an empty list; the 2 again follows the name list.
  auto identifiers = defaulted<std::vector<std::string>>(*f, v, 2, "identifiers");
  if (!identifiers) return std::unexpected(identifiers.error());
  out.identifiers = std::move(*identifiers);
  // A nested record, decoded by the DirectSignIn specialisation above, so once given it needs both
  // `method` and `target`.
  auto direct = f->opt<logto::DirectSignIn>("directSignIn");
  if (!direct) return std::unexpected(direct.error());
  out.direct_sign_in = std::move(*direct);
  auto hint = f->opt<std::string>("loginHint");
  if (!hint) return std::unexpected(hint.error());
  out.login_hint = std::move(*hint);
  auto prompt = f->opt<std::string>("prompt");
  if (!prompt) return std::unexpected(prompt.error());
  out.prompt = std::move(*prompt);
  // Reads from the record itself instead of through Fields, hence the explicit position 6, the
  // last of seven. An array of six elements has no such position and gives an empty map.
  auto extra = string_map(v, 6, "extraParams");
  if (!extra) return std::unexpected(extra.error());
  out.extra_params = std::move(*extra);
  return out;
}

}  // namespace ostrel::json
