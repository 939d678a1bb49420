// The text rules of the index: how titles and bodies are cut into grams, how a query
// becomes terms, and the snippet shown with a hit. Matching is by characters, not
// words: every one- and two-character piece of a text is a gram. Index and query fold
// case the same way, character by character and one character to one (Unicode's
// simple folding), so every case of a letter matches the others (Σ, σ and the final ς
// alike) and a text's folded characters stand where its own do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::search {

// The characters (Unicode scalar values) of UTF-8 text, each as its UTF-8 bytes; a
// malformed sequence counts as one U+FFFD.
std::vector<std::string_view> characters(std::string_view text);

// One character case-folded by Unicode's simple folding, in UTF-8: always one
// character ("ẞ" gives "ß"; "ß", U+0130 and the ligature "ﬁ", which only full
// folding changes, stay as they are). Folding each character on its own keeps grams
// and query terms equal whatever their neighbours are.
std::string fold_character(std::string_view character);

// The characters of `text`, each folded; as many as `text` has.
std::vector<std::string> folded_characters(std::string_view text);

// The grams of "ngram12": at every character position the folded character, then the
// folded pair it starts, spaces and punctuation included. Each gram is handed over
// with the byte range of `text` it came from, as `sink(gram, begin, end)`; returning
// false stops. The gram's bytes are valid only during the call.
template <class Sink>
bool for_each_gram(std::string_view text, Sink&& sink);
std::vector<std::string> grams(std::string_view text);

// The terms of a query: for each word, its folded pairs of neighbouring characters in
// order, or the word itself when it has one character. Words are separated by white
// space and by U+0000, which no stored text can be searched for. Duplicates stay.
std::vector<std::string> query_terms(std::string_view query);

// A piece of `body` around the first place the query's first word occurs, up to 40
// characters on each side, with "…" where the body was cut; empty when the word does
// not occur.
std::string snippet(std::string_view body, std::string_view query);

namespace detail {
using GramCallback = bool (*)(void* sink, std::string_view gram, std::size_t begin, std::size_t end);
bool for_each_gram(std::string_view text, void* sink, GramCallback callback);
}  // namespace detail

template <class Sink>
bool for_each_gram(std::string_view text, Sink&& sink) {
  using S = std::remove_reference_t<Sink>;
  return detail::for_each_gram(text, const_cast<void*>(static_cast<const void*>(&sink)),
                               [](void* s, std::string_view gram, std::size_t begin, std::size_t end) {
                                 return static_cast<bool>((*static_cast<S*>(s))(gram, begin, end));
                               });
}

}  // namespace ostrel::search
