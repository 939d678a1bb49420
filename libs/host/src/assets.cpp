/*
 * Serves the web application embedded in the program. A path is looked up in the asset table and
 * its Brotli data unpacked; an HTML page then gets fresh nonces in place of its placeholders, and
 * a content security policy that names the script nonces and the known hashes. Lookups are binary
 * searches, so the tables and the list of content types must be sorted in byte order; an unsorted
 * entry may silently not be found. Failures come back as text for the caller to report.
 */
#include "ostrel/host/assets.hpp"

#include "ostrel/base/ids.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace ostrel::host {

// The search stops at the first entry not less than path, so the comparison tells a hit from its
// larger neighbour. The pointer leads into the table and is not owned by the caller.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

// Hashes shared by all pages come first, then those of this page; a page without an entry gets the
// shared ones. The views borrow the table's text.
std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  auto it = std::lower_bound(page_hashes.begin(), page_hashes.end(), page,
                             [](const PageHashes& h, std::string_view p) { return h.path < p; });
  if (it != page_hashes.end() && it->path == page) out.insert(out.end(), it->hashes.begin(), it->hashes.end());
  return out;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // In and out: the room available before the call, the number of bytes written after it. Output
  // shorter than the recorded size is refused as well.
  std::size_t written = out.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &written,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size)
    return std::unexpected("corrupt embedded asset " + std::string(asset.path));
  return out;
}

std::string_view content_type(std::string_view path) {
  // Keep this sorted by extension and change the count with the entries: too small a count does
  // not compile, and too large a one leaves empty pairs at the end that break the order.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> types{{
      {"css", "text/css"},          {"flac", "audio/flac"},  {"gif", "image/gif"},
      {"htm", "text/html"},         {"html", "text/html"},   {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},   {"js", "text/javascript"},
      {"json", "application/json"}, {"m4a", "audio/mp4"},    {"map", "application/json"},
      {"mjs", "text/javascript"},   {"mp3", "audio/mpeg"},   {"mp4", "video/mp4"},
      {"ogg", "audio/ogg"},         {"otf", "font/otf"},     {"png", "image/png"},
      {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},     {"txt", "text/plain"},
      {"wasm", "application/wasm"}, {"wav", "audio/wav"},    {"webm", "video/webm"},
      {"webp", "image/webp"},       {"woff2", "font/woff2"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot in a folder name is no extension: "/v1.2/readme" has its last dot before its last slash.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // tolower is undefined for negative values other than EOF, hence the cast. "A.WAV" is found as
  // "wav".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "woff") return "font/woff";
  auto it = std::lower_bound(types.begin(), types.end(), ext,
                             [](const auto& t, const std::string& e) { return t.first < e; });
  return it != types.end() && it->first == ext ? it->second : "application/octet-stream";
}

// Writes the directives in their given order and adds the script sources to script-src. With the
// policy default-src 'self' and one source 'nonce-5', the text is: default-src 'self'; script-src
// 'self' 'nonce-5'.
std::string csp_text(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_sources) {
  const auto& script_hashes = script_sources;
  std::string out;
  bool has_script_src = false;
  auto add_directive = [&](std::string_view name, std::string sources) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += " " + sources;
  };
  auto with_hashes = [&](std::string sources) {
    if (script_hashes.empty()) return sources;
    // The added blanks make 'self' match only as a whole source, including at either end of the
    // list.
    bool has_self = (" " + sources + " ").find(" 'self' ") != std::string::npos;
    if (!has_self) sources += sources.empty() ? "'self'" : " 'self'";
    for (auto h : script_hashes) {
      if (!sources.empty()) sources += ' ';
      sources += h;
    }
    return sources;
  };
  for (const auto& d : policy) {
    if (d.name == "script-src") {
      has_script_src = true;
      add_directive(d.name, with_hashes(d.sources));
    } else {
      add_directive(d.name, d.sources);
    }
  }
  // Scripts without a script-src fall back to default-src, where the nonces and hashes would not
  // be listed.
  if (!has_script_src && !script_hashes.empty()) add_directive("script-src", with_hashes(""));
  return out;
}

std::optional<std::uint64_t> random_nonce() {
  std::string bytes;
  try {
    bytes = random_bytes(sizeof(std::uint64_t));
  } catch (const std::runtime_error&) {
    // Reports the failure as no value, which makes the page fail to load instead of going out with
    // a predictable nonce.
    return std::nullopt;
  }
  std::uint64_t value = 0;
  // The first byte ends up highest: six zero bytes, then 1 and 2, give 258. Reading them as
  // unsigned keeps a byte of 0x80 or more from setting the higher bits.
  for (unsigned char b : bytes) value = (value << 8) | b;
  return value;
}

namespace {

// Replaces every placeholder with its own fresh nonce; the nonces in page order.
std::expected<std::vector<std::string>, std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                                                 const NonceSource& nonces) {
  std::vector<std::string> drawn;
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    auto nonce = nonces();
    // The page may be partly filled by now, so the caller has to discard it.
    if (!nonce) return std::unexpected(std::string("failed to get random bytes"));
    drawn.push_back(std::to_string(*nonce));
    page.replace(at, placeholder.size(), drawn.back());
    // Continues behind the inserted nonce, so inserted text is not searched again.
    at += drawn.back().size();
  }
  return drawn;
}

}  // namespace

std::expected<AppResponse, std::string> serve_app_path(const AssetTable& table, const ContentSecurityPolicy& policy,
                                                       std::string_view path, const NonceSource& nonces) {
  const EmbeddedAsset* asset = path.empty() || path == "/" ? nullptr : table.find(path);
  // An unknown path gets the start page, so routes that exist only in the page's own script still
  // load. A missing image or script gets HTML too.
  if (!asset) asset = table.find("/index.html");
  if (!asset) return std::unexpected(std::string("the embedded web application has no /index.html"));
  auto body = decompress(*asset);
  if (!body) return std::unexpected(body.error());
  // Path and type are those of the asset found, so a fallback for "/a.png" is still marked
  // text/html.
  AppResponse response{std::string(asset->path), std::move(*body), content_type(asset->path), std::nullopt};
  // Other types have no placeholders to fill and carry no policy.
  if (response.content_type != "text/html") return response;
  auto script_nonces = fill_nonces(response.body, kScriptNoncePlaceholder, nonces);
  if (!script_nonces) return std::unexpected(script_nonces.error());
  if (auto style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder, nonces); !style_nonces)
    return std::unexpected(style_nonces.error());
  std::vector<std::string> nonce_sources;
  for (const auto& n : *script_nonces) nonce_sources.push_back("'nonce-" + n + "'");
  // These views point into nonce_sources, which must not change or go away before csp_text has
  // run.
  std::vector<std::string_view> sources(nonce_sources.begin(), nonce_sources.end());
  auto hashes = table.csp_hashes(asset->path);
  sources.insert(sources.end(), hashes.begin(), hashes.end());
  // The policy names the nonces just written into the body, so the two must be sent together, and
  // neither can be reused with another response.
  response.csp = csp_text(policy, sources);
  return response;
}

}  // namespace ostrel::host
