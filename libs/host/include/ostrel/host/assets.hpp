// The embedded web application: a read-only table of Brotli-compressed files generated
// at build time, and the rules by which the app scheme serves it.
#pragma once

#include "ostrel/host/config.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

struct EmbeddedAsset {
  std::string_view path;  // URL path, beginning with "/"
  std::span<const unsigned char> brotli;
  std::size_t size;  // bytes once decompressed
};

// The hash sources ("'sha256-<base64>'") of one HTML page's inline scripts.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;            // sorted by path
  std::span<const std::string_view> script_hashes;  // one per script asset
  std::span<const PageHashes> page_hashes;          // sorted by path

  const EmbeddedAsset* find(std::string_view path) const;
  // The hash sources a page's policy admits: every script asset's, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view page) const;
};

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// Content type by file extension (letter case ignored); unknown ones are octet streams.
std::string_view content_type(std::string_view path);

// The policy text of one page: directives joined by "; ", with the script sources
// (nonces, then hashes) added after the stored sources of "script-src" ("'self'" first
// when it is missing there). "style-src" is never extended: beside a nonce or hash,
// WebKit would ignore its 'unsafe-inline' and inline styles would break.
std::string csp_text(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_sources);

// What the page text writes where a fresh nonce goes, in inline script and style elements.
inline constexpr std::string_view kScriptNoncePlaceholder = "__OSTREL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__OSTREL_STYLE_NONCE__";

// A fresh nonce, 8 random bytes read as one number; none when the random source fails.
using NonceSource = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> random_nonce();

struct AppResponse {
  std::string path;  // the asset actually served
  std::string body;
  std::string_view content_type;
  std::optional<std::string> csp;  // HTML pages only
};

// "/" and paths the table lacks serve "/index.html": the web application routes on the
// client side, so reloading a route path must show it.
// HTML pages get a fresh nonce for every placeholder; a failing random source fails
// the request with "failed to get random bytes".
std::expected<AppResponse, std::string> serve_app_path(const AssetTable& table, const ContentSecurityPolicy& policy,
                                                       std::string_view path, const NonceSource& nonces = random_nonce);

}  // namespace ostrel::host
