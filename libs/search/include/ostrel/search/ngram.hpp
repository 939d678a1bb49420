// The text rules of the index: how titles and bodies are cut into grams, how a query
// becomes terms, and the snippet shown with a hit. Matching is by characters, not
// words: every one- and two-character piece of a text is a gram.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

// The characters (Unicode scalar values) of UTF-8 text, each as its UTF-8 bytes; a
// malformed sequence counts as one U+FFFD.
std::vector<std::string_view> characters(std::string_view text);

// One character lower-cased by Unicode's full mapping, in UTF-8 (U+0130 gives two
// characters). Mapping each character on its own keeps grams and query terms equal
// whatever their neighbours are.
std::string lower_character(std::string_view character);

// The characters of `text` once each is lower-cased; more than `text` has when a
// mapping adds characters.
std::vector<std::string> lowered_characters(std::string_view text);

// The grams of "ngram12": at every character position the lower-cased character,
// then the lower-cased pair it starts, spaces and punctuation included. Each gram is
// handed over with the byte range of `text` it came from; returning false stops.
using GramSink = std::function<bool(std::string_view gram, std::size_t begin, std::size_t end)>;
bool for_each_gram(std::string_view text, const GramSink& sink);
std::vector<std::string> grams(std::string_view text);

// The terms of a query: for each white-space-separated word, its lower-cased pairs of
// neighbouring characters in order, or the word itself when it has one character.
// Duplicates stay.
std::vector<std::string> query_terms(std::string_view query);

// A piece of `body` around the first place the query's first word occurs, up to 40
// characters on each side, with "…" where the body was cut; empty when the word does
// not occur or lower-casing would shift the body's character positions.
std::string snippet(std::string_view body, std::string_view query);

}  // namespace ostrel::search
