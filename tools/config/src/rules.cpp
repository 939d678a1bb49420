/*
 * Checks identifiers, versions, the update settings and the app id, and builds the permission
 * names and allow-list keys derived from them. The checks of joined words and dotted parts walk a
 * string piece by piece and refuse an empty piece, so leading, trailing and doubled separators
 * fail. The endpoint and key checks return the first problem found as a message, or nullopt. No
 * state is kept between calls.
 */
#include "ostrel/config/rules.hpp"

#include "ostrel/base/base64.hpp"

#include <algorithm>

namespace ostrel::config {
namespace {

bool lower_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// On the last word `at` is npos, and `at - start` is still large enough for substr to take the
// rest. For "x_" with '_' the second round starts at the end of the text, sees an empty word and
// returns false.
bool words_joined(std::string_view text, char joint) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(joint, start);
    if (!lower_word(text.substr(start, at - start))) return false;
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

// Takes "0" and "10" but not "01" or an empty part. The digits are not converted, so a long number
// can't overflow.
bool number_part(std::string_view n) {
  if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return n.size() == 1 || n[0] != '0';
}

// `numeric_rule` refuses leading zeros in all-digit parts. is_semver sets it for the pre-release,
// where "01" fails and "0a" passes, and clears it for build metadata, where "001" passes.
bool dotted_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find('.', start);
    auto part = text.substr(start, at - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    const bool numeric = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

}  // namespace

bool is_component_id(std::string_view id) {
  if (id == "core") return true;
  if (id.starts_with("core:")) return words_joined(id.substr(5), '-');
  return words_joined(id, '-');
}

bool is_command_name(std::string_view name) { return words_joined(name, '_'); }

bool is_permission_id(std::string_view id) {
  if (id.starts_with("allow-")) return words_joined(id.substr(6), '-');
  if (id.starts_with("deny-")) return words_joined(id.substr(5), '-');
  return false;
}

std::pair<std::string, std::string> permission_pair(std::string_view command) {
  std::string hyphenated(command);
  std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
  return {"allow-" + hyphenated, "deny-" + hyphenated};
}

std::string allow_key(std::string_view component, std::string_view command) {
  // The prefix is dropped, so core:window with start_dragging gives plugin:window|start_dragging.
  if (component.starts_with("core:")) component.remove_prefix(5);
  return "plugin:" + std::string(component) + "|" + std::string(command);
}

Reference split_reference(std::string_view reference) {
  // The last colon splits, since a component id may hold one itself: core:window:allow-close gives
  // core:window and allow-close.
  auto at = reference.rfind(':');
  if (at == std::string_view::npos) return {"", std::string(reference)};
  return {std::string(reference.substr(0, at)), std::string(reference.substr(at + 1))};
}

bool has_wildcard(std::string_view label) { return label.find_first_of("*?[]{}") != std::string_view::npos; }

bool is_semver(std::string_view text) {
  // Build metadata is cut off first because it may hold hyphens: in 1.0.0+a-b the hyphen must not
  // start a pre-release. The first hyphen of what is left starts the pre-release, which may hold
  // more.
  auto plus = text.find('+');
  if (plus != std::string_view::npos && !dotted_identifiers(text.substr(plus + 1), false)) return false;
  auto core = text.substr(0, plus);
  auto dash = core.find('-');
  if (dash != std::string_view::npos && !dotted_identifiers(core.substr(dash + 1), true)) return false;
  core = core.substr(0, dash);
  auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return false;
  auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  return number_part(core.substr(0, d1)) && number_part(core.substr(d1 + 1, d2 - d1 - 1)) &&
         number_part(core.substr(d2 + 1));
}

std::optional<std::string> endpoint_problem(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kPath = "/client/release/latest.json";
  if (!url.starts_with(kScheme)) return "the update endpoint must be an https URL";
  if (url.find_first_of("?#") != std::string_view::npos) return "the update endpoint must have no query or fragment";
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
    return "the update endpoint holds blanks or control characters";
  auto rest = url.substr(kScheme.size());
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  if (authority.empty()) return "the update endpoint has no host";
  if (authority.find('@') != std::string_view::npos) return "the update endpoint must hold no user info";
  if (slash == std::string_view::npos || rest.substr(slash) != kPath)
    return "the update endpoint's path must be " + std::string(kPath);
  return std::nullopt;
}

// The key is base64 twice over: 152 characters decode to at most 114 bytes, a comment line and a
// second line that is base64 again. That line must give 42 bytes: "Ed", an 8-byte key id and the
// 32-byte Ed25519 key.
std::optional<std::string> pubkey_problem(std::string_view key) {
  if (key.size() != 152) return "the update key must be 152 characters, not " + std::to_string(key.size());
  auto file = base64::decode(key);
  if (!file) return std::string("the update key is not standard base64");
  auto newline = file->find('\n');
  if (newline == std::string::npos || !file->starts_with("untrusted comment:"))
    return std::string("the update key is not a minisign public-key file (no comment line)");
  std::string line = file->substr(newline + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto raw = base64::decode(line);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed"))
    return std::string("the update key's second line is not an Ed25519 minisign key");
  return std::nullopt;
}

bool is_app_identifier(std::string_view id) {
  std::size_t start = 0, labels = 0;
  std::string_view last;
  for (;;) {
    auto at = id.find('.', start);
    auto label = id.substr(start, at - start);
    if (label.empty() || !std::all_of(label.begin(), label.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        }))
      return false;
    ++labels;
    last = label;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  // a.client passes, while client alone has one label and fails.
  return labels >= 2 && last == "client";
}

}  // namespace ostrel::config
