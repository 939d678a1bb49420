#include "ostrel/search/ngram.hpp"

#include "ostrel/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ostrel::search {

namespace {

constexpr std::size_t kSnippetContext = 40;
constexpr std::string_view kEllipsis = "…";
constexpr UChar32 kReplacement = 0xFFFD;

// One character after folding: one code point, at most 4 bytes of UTF-8.
struct Folded {
  std::array<char, 4> bytes{};
  std::size_t size = 0;

  std::string_view view() const { return {bytes.data(), size}; }
};

// Simple case folding: every character folds to exactly one, so a folded text has
// the characters of its original at the same places (full folding would turn "ß"
// into "ss" and U+0130 into two characters). Σ, σ and the final ς fold alike.
Folded fold(UChar32 c) {
  Folded out;
  if (c < 0) c = kReplacement;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  else if (c >= 0x80) c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  auto* bytes = reinterpret_cast<uint8_t*>(out.bytes.data());
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  out.size = static_cast<std::size_t>(n);
  return out;
}

UChar32 decode(std::string_view character) {
  const auto* s = reinterpret_cast<const uint8_t*>(character.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(character.size()), c);
  return c;
}

// The words of a query: white space separates them, and so does U+0000, which a
// search could never match (an FTS5 query string ends at it).
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  for (auto& piece : unicode::split_whitespace(query)) {
    std::string_view rest = piece;
    for (auto nul = rest.find('\0'); !rest.empty(); nul = rest.find('\0')) {
      if (nul != 0) words.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return words;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
  static constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";
  std::vector<std::string_view> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) out.push_back(kReplacementText);
    else out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string fold_character(std::string_view character) { return std::string(fold(decode(character)).view()); }

std::vector<std::string> folded_characters(std::string_view text) {
  std::vector<std::string> out;
  for (auto c : characters(text)) out.emplace_back(fold(decode(c)).view());
  return out;
}

// Most characters fold to themselves (digits, spaces, lower-case letters, CJK): their
// grams are the text's own bytes and are handed over without a copy. Only a pair with
// a character that folds to something else is put together in `pair`.
bool detail::for_each_gram(std::string_view text, void* sink, GramCallback callback) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::array<char, 2 * sizeof(Folded::bytes)> pair{};
  Folded previous;  // the previous character's folding, when it is not its own bytes
  bool previous_as_is = false;
  std::size_t previous_begin = 0;
  bool first = true;
  int32_t i = 0;
  while (i < length) {
    const auto begin = static_cast<std::size_t>(i);
    Folded current;
    bool as_is = true;
    if (s[i] < 0x80) {  // most text: no decoding, no table look-up
      const char c = static_cast<char>(s[i++]);
      if (c >= 'A' && c <= 'Z') {
        current.bytes[0] = static_cast<char>(c - 'A' + 'a');
        current.size = 1;
        as_is = false;
      }
    } else {
      UChar32 c;
      U8_NEXT(s, i, length, c);
      if (c < 0 || u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED)) {
        current = fold(c);
        as_is = false;
      }
    }
    const auto end = static_cast<std::size_t>(i);
    const std::string_view folded = as_is ? text.substr(begin, end - begin) : current.view();
    if (!first) {
      std::string_view gram;
      if (previous_as_is && as_is) {
        gram = text.substr(previous_begin, end - previous_begin);
      } else {
        const std::string_view before =
            previous_as_is ? text.substr(previous_begin, begin - previous_begin) : previous.view();
        std::memcpy(pair.data(), before.data(), before.size());
        std::memcpy(pair.data() + before.size(), folded.data(), folded.size());
        gram = {pair.data(), before.size() + folded.size()};
      }
      if (!callback(sink, gram, previous_begin, end)) return false;
    }
    if (!callback(sink, folded, begin, end)) return false;
    previous = current;
    previous_as_is = as_is;
    previous_begin = begin;
    first = false;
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
  for (const auto& word : query_words(query)) {
    const auto folded = folded_characters(word);
    if (folded.size() == 1) terms.push_back(folded[0]);
    for (std::size_t i = 0; i + 1 < folded.size(); ++i) terms.push_back(folded[i] + folded[i + 1]);
  }
  return terms;
}

std::string snippet(std::string_view body, std::string_view query) {
  auto words = query_words(query);
  if (words.empty()) return {};
  const auto needle = folded_characters(words.front());
  const auto original = characters(body);
  const auto folded = folded_characters(body);
  if (needle.size() > folded.size()) return {};

  auto found = std::ranges::search(folded, needle);
  if (found.empty()) return {};
  const auto k = static_cast<std::size_t>(found.begin() - folded.begin());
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
