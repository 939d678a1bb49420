#include "ostrel/search/ngram.hpp"

#include "ostrel/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace ostrel::search {

namespace {

constexpr std::size_t kSnippetContext = 40;
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

UChar32 decode(std::string_view character) {
  const auto* s = reinterpret_cast<const uint8_t*>(character.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(character.size()), c);
  return c;
}

void append_utf8(std::string& out, UChar32 c) {
  std::array<uint8_t, U8_MAX_LENGTH> buf;
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf.data(), n, c);
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

}  // namespace

std::vector<std::string> lowered_characters(std::string_view text) {
  std::vector<std::string> out;
  for (auto c : characters(text)) {
    const auto lowered = lower_character(c);
    for (auto piece : characters(lowered)) out.emplace_back(piece);
  }
  return out;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out.push_back(kReplacement);
    else
      out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string lower_character(std::string_view character) {
  if (character.size() == 1) {
    char c = character[0];
    return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  UChar32 c = decode(character);
  if (c < 0 || !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) return std::string(character);
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in.data(), in_length, c);
  // Full lower-case mappings are at most three UTF-16 units long.
  std::array<UChar, 8> lowered{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), in.data(), in_length, "", &status);
  if (U_FAILURE(status)) return std::string(character);
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 u;
    U16_NEXT(lowered.data(), i, n, u);
    append_utf8(out, u);
  }
  return out;
}

bool for_each_gram(std::string_view text, const GramSink& sink) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string pair;
  std::size_t previous_begin = 0;
  std::size_t previous_size = 0;  // bytes of the previous lower-cased character in `pair`
  int32_t i = 0;
  while (i < length) {
    const auto begin = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const auto end = static_cast<std::size_t>(i);
    auto lowered = c < 0 ? std::string(kReplacement) : lower_character(text.substr(begin, end - begin));
    if (previous_size > 0) {
      pair.erase(0, pair.size() - previous_size);
      pair += lowered;
      if (!sink(pair, previous_begin, end)) return false;
    }
    if (!sink(lowered, begin, end)) return false;
    pair = std::move(lowered);
    previous_size = pair.size();
    previous_begin = begin;
  }
  return true;
}

std::vector<std::string> grams(std::string_view text) {
  std::vector<std::string> out;
  for_each_gram(text, [&](std::string_view gram, std::size_t, std::size_t) {
    out.emplace_back(gram);
    return true;
  });
  return out;
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (const auto& word : unicode::split_whitespace(query)) {
    std::vector<std::string> lowered;
    for (auto c : characters(word)) lowered.push_back(lower_character(c));
    if (lowered.size() == 1) terms.push_back(lowered[0]);
    for (std::size_t i = 0; i + 1 < lowered.size(); ++i) terms.push_back(lowered[i] + lowered[i + 1]);
  }
  return terms;
}

std::string snippet(std::string_view body, std::string_view query) {
  auto words = unicode::split_whitespace(query);
  if (words.empty()) return {};
  const auto needle = lowered_characters(words.front());
  const auto original = characters(body);
  const auto lowered = lowered_characters(body);
  if (lowered.size() != original.size() || needle.size() > lowered.size()) return {};

  auto found = std::ranges::search(lowered, needle);
  if (found.empty()) return {};
  const auto k = static_cast<std::size_t>(found.begin() - lowered.begin());
  const auto n = needle.size();
  const auto length = original.size();
  const auto start = k - std::min(k, kSnippetContext);
  const auto end = std::min(k + n + kSnippetContext, length);

  std::string out;
  if (k > kSnippetContext) out += kEllipsis;
  for (auto i = start; i < end; ++i) out += original[i];
  if (k + n + kSnippetContext < length) out += kEllipsis;
  return out;
}

}  // namespace ostrel::search
