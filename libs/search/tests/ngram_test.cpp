/*
 * Checks the text functions beneath the index, which count in characters, not bytes. Texts are cut
 * into folded pieces of one and two characters, and queries into the pairs of each word, so that a
 * query's terms can be met among a text's pieces. `snippet` then finds the first query word in a
 * body and returns its surroundings in the original spelling. Most tests run a table of cases
 * through one function.
 */
#include "ostrel/search/ngram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::search {
namespace {

using Strings = std::vector<std::string>;

struct GramCase {
  std::string_view text;
  Strings grams;
};

// Each character gives itself and then its pair with the next, so n characters make 2n - 1 pieces:
// "Ab" gives "a", "ab", "b". Repeats are kept, as the two "ο" of "ΟΔΟΣ" show, and pairs run across
// spaces and punctuation.
TEST(Grams, EveryOneAndTwoCharacterPieceLowerCased) {
  const std::vector<GramCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"Ab", {"a", "ab", "b"}},
      {"a b", {"a", "a ", " ", " b", "b"}},
      {"中文A", {"中", "中文", "文", "文a", "a"}},
      {"x,Y!", {"x", "x,", ",", ",y", "y", "y!", "!"}},
      {"ÉΣ", {"é", "éσ", "σ"}},
      // Simple folding: U+0130 has none, and stays one character.
      {"\u0130x", {"\u0130", "\u0130x", "x"}},
      // A broken byte counts as one replacement character.
      {"a\xFF", {"a", "a\uFFFD", "\uFFFD"}},
      {"\xFF"
       "b",
       {"\uFFFD", "\uFFFDb", "b"}},
      // Every case of a letter folds to one: the final sigma too, and "ẞ" to "ß".
      {"ΟΔΟΣ", {"ο", "οδ", "δ", "δο", "ο", "οσ", "σ"}},
      {"οδος", {"ο", "οδ", "δ", "δο", "ο", "οσ", "σ"}},
      {"ß", {"ß"}},
      {"ẞﬁ", {"ß", "ßﬁ", "ﬁ"}},
      {"xßY中", {"x", "xß", "ß", "ßy", "y", "y中", "中"}},
      {std::string_view("a\0b", 3), {"a", std::string("a\0", 2), std::string("\0", 1), std::string("\0b", 2), "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(grams(c.text), c.grams) << c.text;
}

TEST(Grams, ReportByteRangesOfTheirSource) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for_each_gram("a中b", [&](std::string_view, std::size_t begin, std::size_t end) {
    ranges.emplace_back(begin, end);
    return true;
  });
  // "中" takes bytes 1 to 4 (end exclusive), so the pair "a中" is {0, 4} and "中b" is {1, 5}. The
  // ranges refer to the source text, not to the folded piece.
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 1}, {0, 4}, {1, 4}, {1, 5}, {4, 5}};
  EXPECT_EQ(ranges, expected);
}

struct TermsCase {
  const char* query;
  Strings terms;
};

// A word of n characters gives n - 1 pairs, repeats included ("aaa" gives "aa" twice), and a
// single character stands for itself. Unlike grams of a text, pairs never cross white space, and
// U+3000 counts as such.
TEST(QueryTerms, PairsOfEachWordOrTheLoneCharacter) {
  const std::vector<TermsCase> cases = {
      {"", {}},
      {" \t\u3000 ", {}},
      {"A", {"a"}},
      {"Hello", {"he", "el", "ll", "lo"}},
      {"ab cd", {"ab", "cd"}},
      {"aaa", {"aa", "aa"}},
      {"会议 x", {"会议", "x"}},
      {"\u0130x", {"\u0130x"}},
      {"ΟΔΟΣ", {"οδ", "δο", "οσ"}},
      {"οδος", {"οδ", "δο", "οσ"}},
      {"Straße", {"st", "tr", "ra", "aß", "ße"}},
  };
  for (const auto& c : cases) EXPECT_EQ(query_terms(c.query), c.terms) << c.query;
}

TEST(QueryTerms, NulSeparatesWordsLikeWhiteSpace) {
  // The explicit lengths matter: a string built from the bare literal would end at its first NUL.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {std::string("ab\0cd", 5), {"ab", "cd"}},
      {std::string("\0", 1), {}},
      {std::string("\0\0a\0", 4), {"a"}},
      {std::string("x \0 y", 5), {"x", "y"}},
  };
  for (const auto& [query, terms] : cases) EXPECT_EQ(query_terms(query), terms) << query.size();
  // The leading NUL is skipped and the next one ends the first word, so "ab" is looked up and the
  // absent "zz" does not matter.
  EXPECT_EQ(snippet("before ab after", std::string("\0ab\0zz", 6)), "before ab after");
}

// A body of `length` characters "0123456789…" (digits repeated) with `needle` put at `at`.
std::string body_with(std::size_t length, std::size_t at, const std::string& needle) {
  std::string body;
  for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('0' + i % 10);
  // Overwrites instead of inserting, so the body keeps its length as long as the needle fits. The
  // digits around it cannot match a needle made of letters.
  return body.replace(at, needle.size(), needle);
}

struct SnippetCase {
  const char* name;
  std::size_t length;
  std::size_t at;
  std::size_t from, to;  // expected characters of the body
  bool lead, trail;      // expected ellipses
};

// A three-letter match at 50 spans 50 to 53, so the snippet runs from 10 to 93. The other rows sit
// on the edges: a match at 40 starts exactly at 0 and needs no ellipsis, one at 41 starts at 1 and
// does; a match ending at 43 reaches 83, which is the end of 83 characters but not of 84.
TEST(Snippet, FortyCharactersEachSideWithEllipsesWhereCut) {
  const std::vector<SnippetCase> cases = {
      {"middle", 100, 50, 10, 93, true, true},
      {"match at 40 starts at 0", 100, 40, 0, 83, false, true},
      {"match at 41 is cut in front", 100, 41, 1, 84, true, true},
      {"end plus 40 reaches the end", 83, 40, 0, 83, false, false},
      {"end plus 40 one short of the end", 84, 40, 0, 83, false, true},
      {"match at 0", 10, 0, 0, 10, false, false},
  };
  for (const auto& c : cases) {
    const auto body = body_with(c.length, c.at, "abc");
    std::string expected = c.lead ? "…" : "";
    expected += body.substr(c.from, c.to - c.from);
    if (c.trail) expected += "…";
    // The query differs in case and its other words are absent from the body: the first word alone
    // places the snippet.
    EXPECT_EQ(snippet(body, "ABC other words"), expected) << c.name;
  }
}

TEST(Snippet, EmptyWhenTheFirstWordCannotBePlaced) {
  EXPECT_EQ(snippet("some body text", ""), "");
  EXPECT_EQ(snippet("some body text", "   "), "");
  // "body" is in the text, but a later word does not stand in for a missing first one.
  EXPECT_EQ(snippet("some body text", "absent body"), "");
  EXPECT_EQ(snippet("ab", "abc"), "");
  EXPECT_EQ(snippet("", "a"), "");
}

TEST(Snippet, CountsCharactersNotBytes) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += "中";
  body += "会议";
  for (int i = 0; i < 50; ++i) body += "文";
  std::string expected = "…";
  for (int i = 0; i < 40; ++i) expected += "中";
  expected += "会议";
  for (int i = 0; i < 40; ++i) expected += "文";
  expected += "…";
  // At three bytes a character, counting 40 bytes would keep 13 characters and cut into the next.
  EXPECT_EQ(snippet(body, "会议"), expected);
  EXPECT_EQ(snippet("Meeting NOTES", "notes"), "Meeting NOTES");
  EXPECT_EQ(snippet("στην ΟΔΟΣ Αθηνάς", "οδος"), "στην ΟΔΟΣ Αθηνάς");
  // Characters that full folding would widen keep every later position in place.
  const std::string wide = "\u0130ﬁß " + std::string(45, '.') + " met";
  // The match sits at character 50 (4 + 45 dots + a space), so the snippet starts at 10, among the
  // dots, and holds the last 43 characters, which are ASCII and so 43 bytes. Full folding would
  // turn the first three characters into six and shift the start by three.
  EXPECT_EQ(snippet(wide, "MET"), "…" + wide.substr(wide.size() - 43));
}

}  // namespace
}  // namespace ostrel::search
