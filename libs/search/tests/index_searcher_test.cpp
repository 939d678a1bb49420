/*
 * Tests IndexSearcher on real files: when writes become visible, how words match, how case folds,
 * how hits rank, what a hit carries, and how opening fails. Most tests open an index in the
 * fixture's folder, write documents with put, and compare the sorted "kind/id" keys from found
 * with an expected list. The matching tests rest on one rule: a query word is cut into overlapping
 * pairs of folded characters, and a document matches when it holds them all, in either field.
 */
#include "ostrel/search/index_searcher.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fstream>
#include <string>
#include <vector>

namespace ostrel::search {
namespace {

using Ids = std::vector<std::string>;

class Index : public testing::TempFolder {
 protected:
  std::unique_ptr<IndexSearcher> open() {
    auto opened = IndexSearcher::open(index_folder());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    // A failed open is recorded and gives null, which the tests dereference without a check of
    // their own.
    return opened ? std::move(*opened) : nullptr;
  }
  // The assertions here return only from put, so the calling test carries on after a failure.
  static void put(IndexSearcher& index, std::vector<Doc> docs) {
    ASSERT_TRUE(index.upsert(docs));
    ASSERT_TRUE(index.commit());
  }
};

TEST_F(Index, SearchesSeeOnlyCommittedWrites) {
  auto index = open();
  ASSERT_TRUE(index->upsert(std::vector<Doc>{{"note", "1", "Budget review", ""}}));
  EXPECT_EQ(found(*index, "budget"), Ids{});
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/1"});

  // Removal, like the clear further down, stays invisible until its commit: the old document is
  // still found in between.
  ASSERT_TRUE(index->remove("note", "1"));
  EXPECT_EQ(found(*index, "budget"), Ids{"note/1"});
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(found(*index, "budget"), Ids{});

  put(*index, {{"note", "2", "Budget", ""}});
  ASSERT_TRUE(index->clear());
  EXPECT_EQ(found(*index, "budget"), Ids{"note/2"});
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(found(*index, "budget"), Ids{});
}

TEST_F(Index, EveryTermMustOccurInTitleOrBody) {
  auto index = open();
  put(*index, {
                  {"note", "sync", "Weekly sync", "budget review"},
                  {"note", "title-only", "BUDGET", ""},
                  {"note", "cjk", "会议纪要", "讨论 Budget 与路线图"},
                  {"note", "split", "abc", "cde"},
                  {"note", "gap", "abcxde", ""},
                  {"note", "pairs", "ab", "cd"},
                  {"note", "single-a", "a", ""},
                  {"note", "double-a", "aa", ""},
                  {"note", "quote", "", "she said \"hi\" OR NOT title:x*"},
              });
  // Pairs need not be adjacent or share a field. "abcde" needs ab, bc, cd and de: "split" has the
  // first two in its title and the others in its body, while "abcxde" lacks cd. "aaa" needs only
  // aa, so the shorter text "aa" matches. The quote, OR, NOT and title:x* queries show that query
  // syntax is searched for as plain text.
  const std::vector<std::pair<const char*, Ids>> cases = {
      {"budget", {"note/cjk", "note/sync", "note/title-only"}},
      {"budget SYNC", {"note/sync"}},                                  // one term per field
      {"会议 路线", {"note/cjk"}},                                     // title and body
      {"纪要讨论", {}},                                                // "要讨" spans the two fields
      {"abcde", {"note/split"}},                                       // all four pairs, in different fields
      {"ab cd", {"note/pairs", "note/split"}},                         // "abc"+"cde" holds both words
      {"b c", {"note/gap", "note/pairs", "note/split", "note/sync"}},  // one-character words
      {"aaa", {"note/double-a"}},
      {"\"hi\"", {"note/quote"}},
      {"OR NOT", {"note/quote"}},
      {"title:x*", {"note/quote"}},
      {"zz", {}},
  };
  for (const auto& [query, expected] : cases) {
    // found returns sorted keys, so the expected ones are sorted as well and may be listed above
    // in any order.
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(found(*index, query), sorted) << query;
  }
}

TEST_F(Index, EitherCaseOfALetterFindsBothAndNulOnlySeparates) {
  auto index = open();
  put(*index, {
                  {"note", "upper", "ΟΔΟΣ ΣΤΑΔΙΟΥ", ""},
                  {"note", "lower", "", "η οδος σταδιου"},
                  {"note", "sharp", "Straße", ""},
                  {"note", "nul", std::string("ab\0cd", 5), ""},
              });
  // Texts with a U+0000 are given their byte length, as a plain literal would end at it. The last
  // one counts 23 bytes: 4 Greek letters of 2 bytes, the zero byte, then 7 letters of 2 bytes.
  const std::vector<std::pair<std::string, Ids>> cases = {
      {"ΟΔΟΣ", {"note/lower", "note/upper"}},
      {"οδος", {"note/lower", "note/upper"}},
      {"Οδοσ σταδιου", {"note/lower", "note/upper"}},
      {"STRASSE", {}},  // "ß" folds to itself: "Straße" holds neither "as" nor "ss"
      {"STRAßE", {"note/sharp"}},
      {std::string("ab\0cd", 5), {"note/nul"}},
      {std::string("\0ab", 3), {"note/nul"}},
      {std::string("\0", 1), {}},
      {std::string("οδος\0ΣΤΑΔΙΟΥ", 23), {"note/lower", "note/upper"}},
  };
  // Nothing is sorted here, so the lists above must already be in sorted order.
  for (const auto& [query, expected] : cases) EXPECT_EQ(found(*index, query), expected) << query;
}

// Unicode's simple case folding of each code point, as CaseFolding.txt's C and S
// lines give it: the reference the index is held to.
std::string simple_folded(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT yields a negative value for ill-formed bytes; these become U+FFFD, the same
    // replacement the index's own folding uses.
    c = u_foldCase(c < 0 ? 0xFFFD : c, U_FOLD_CASE_DEFAULT);
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(bytes), length, c);
    out.append(bytes, static_cast<std::size_t>(length));
  }
  return out;
}

TEST_F(Index, FoldingKeepsEveryCharacterInItsPlace) {
  auto index = open();
  put(*index, {
                  {"note", "sharp", "", "Die Straße ist lang"},
                  {"note", "capital-sharp", "", "STRAẞE"},
                  {"note", "double-s", "", "Eine Klasse für sich"},
                  {"note", "ligature", "", "Wir ﬁnden es"},
                  {"note", "plain-fi", "", "Wir finden es"},
                  {"note", "dotted", "", "Nach İstanbul"},
                  {"note", "plain-i", "", "istanbul"},
                  {"note", "greek-upper", "", "ΟΔΟΣ ΠΑΝΕΠΙΣΤΗΜΙΟΥ"},
                  {"note", "greek-final", "", "η οδος"},
                  {"note", "greek-medial", "", "οδοσ"},
              });
  // Only one-to-one foldings count: "ẞ" becomes "ß", but "ß" never becomes "ss", the ligature "ﬁ"
  // never becomes "fi", and "İ" stays apart from "i". All titles are empty, so each hit comes from
  // the body and must have a snippet.
  const std::vector<std::pair<std::string, Ids>> cases = {
      {"ß", {"note/capital-sharp", "note/sharp"}},
      {"ẞ", {"note/capital-sharp", "note/sharp"}},
      {"ss", {"note/double-s"}},
      {"Straße", {"note/capital-sharp", "note/sharp"}},
      {"STRASSE", {}},
      {"ﬁnden", {"note/ligature"}},
      {"FINDEN", {"note/plain-fi"}},
      {"İstanbul", {"note/dotted"}},
      {"ISTANBUL", {"note/plain-i"}},
      {"οδος", {"note/greek-final", "note/greek-medial", "note/greek-upper"}},
      {"ΟΔΟΣ", {"note/greek-final", "note/greek-medial", "note/greek-upper"}},
  };
  for (const auto& [query, expected] : cases) {
    auto hits = index->search(query, 100);
    ASSERT_TRUE(hits) << query;
    Ids ids;
    for (const auto& hit : *hits) {
      ids.push_back(hit.kind + "/" + hit.id);
      // The snippet is the body's own text around the hit.
      EXPECT_NE(simple_folded(hit.snippet).find(simple_folded(query)), std::string::npos)
          << query << " in " << hit.id << ": \"" << hit.snippet << "\"";
    }
    // Hits arrive in ranking order, so the ids are sorted to fit the expected lists, which are
    // written in sorted order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected) << query;
  }
  auto sharp = index->search("STRAßE", 100);
  ASSERT_TRUE(sharp);
  auto hit = std::ranges::find(*sharp, std::string("sharp"), &Hit::id);
  ASSERT_NE(hit, sharp->end());
  // The snippet keeps the original "ß" and capitals although the query was written differently.
  // The match starts at character 4 and the body has only 19, so the 40 characters of context
  // reach both ends and no ellipsis is added.
  EXPECT_EQ(hit->snippet, "Die Straße ist lang");
}

TEST_F(Index, ShortTitleRanksAboveLongBodyAndBothFieldsAboveOne) {
  auto index = open();
  const std::string filler(200, 'x');
  std::vector<Doc> docs;
  // Ten documents without "alpha" keep the word uncommon, in 3 of 13 documents, so that the scores
  // have something to tell apart.
  for (int i = 0; i < 10; ++i) docs.push_back({"note", "filler" + std::to_string(i), "plain title", filler});
  docs.push_back({"note", "body", "another title", filler + " alpha " + filler});
  docs.push_back({"note", "title", "alpha", filler});
  docs.push_back({"note", "both", "alpha notes", filler + " alpha"});
  put(*index, docs);

  auto hits = index->search("Alpha", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].id, "both");
  EXPECT_EQ((*hits)[1].id, "title");
  EXPECT_EQ((*hits)[2].id, "body");
  // Strict comparisons rule out ties, which would leave the order above to chance.
  EXPECT_GT((*hits)[0].score, (*hits)[1].score);
  EXPECT_GT((*hits)[1].score, (*hits)[2].score);
  EXPECT_GT((*hits)[2].score, 0.0f);

  // A limit of 1 must return the best hit, so the limit has to apply after ranking and not to the
  // first match met.
  auto best = index->search("alpha", 1);
  ASSERT_TRUE(best);
  ASSERT_EQ(best->size(), 1u);
  EXPECT_EQ(best->front().id, "both");
}

TEST_F(Index, HitsCarryStoredFieldsAndTheSnippet) {
  auto index = open();
  // The body has 106 characters with the match at 50 to 55. The snippet runs from 50 - 40 = 10 up
  // to 56 + 40 = 96, so 10 characters are cut on each side and both ends get an ellipsis.
  const std::string body = std::string(50, '-') + "Budget" + std::string(50, '-');
  put(*index, {{"note", "n1", "Plan", body}, {"note", "n2", "Budget", "nothing here"}});
  // The snippet is built around the first query word only. Here that is "budget", which is in the
  // body, while "plan" matches through the title.
  auto hits = index->search("budget plan", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  const auto& hit = hits->front();
  EXPECT_EQ(hit.kind, "note");
  EXPECT_EQ(hit.title, "Plan");
  EXPECT_EQ(hit.snippet, "…" + std::string(40, '-') + "Budget" + std::string(40, '-') + "…");

  auto title_only = index->search("budget", 10);
  ASSERT_TRUE(title_only);
  ASSERT_EQ(title_only->size(), 2u);
  // The order of the two hits is not what is tested, so the one matched by title is picked by its
  // id.
  const auto& by_title = (*title_only)[0].id == "n2" ? (*title_only)[0] : (*title_only)[1];
  EXPECT_EQ(by_title.snippet, "");
}

TEST_F(Index, UpsertReplacesByKindAndId) {
  auto index = open();
  put(*index, {{"note", "1", "first title", ""}, {"folder", "1", "first title", ""}});
  put(*index, {{"note", "1", "second title", ""}});
  // Removing a document that does not exist counts as success.
  ASSERT_TRUE(index->remove("note", "missing"));
  ASSERT_TRUE(index->commit());

  // The key is kind and id together: replacing note 1 leaves folder 1 with its old title.
  EXPECT_EQ(found(*index, "first"), Ids{"folder/1"});
  EXPECT_EQ(found(*index, "second"), Ids{"note/1"});

  // Within one list the later document of a kind and id is the one that stays.
  put(*index, {{"note", "2", "third title", ""}, {"note", "1", "fourth title", ""}, {"note", "2", "fifth", ""}});
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as one between macro arguments.
  EXPECT_EQ(found(*index, "title"), (Ids{"folder/1", "note/1"}));
  EXPECT_EQ(found(*index, "fifth"), Ids{"note/2"});
  EXPECT_EQ(found(*index, "third"), Ids{});
}

TEST_F(Index, NoLimitOrNoWordsFindsNothing) {
  auto index = open();
  put(*index, {{"note", "1", "a", ""}, {"note", "2", "a", ""}, {"note", "3", "a", ""}});
  EXPECT_EQ(found(*index, "a", 0), Ids{});
  EXPECT_EQ(found(*index, ""), Ids{});
  EXPECT_EQ(found(*index, " \n\t "), Ids{});
  // Three documents are equally good matches, so only the number of hits is checked, not which two
  // come back.
  EXPECT_EQ(found(*index, "A", 2).size(), 2u);
}

TEST_F(Index, ReopenedIndexKeepsWhatWasCommitted) {
  {
    // The inner scope closes the first searcher before the folder is opened again, and the upsert
    // of "lost" goes with it because it was never committed.
    auto index = open();
    EXPECT_TRUE(index->needs_rebuild());
    put(*index, {{"note", "kept", "kept", ""}});
    ASSERT_TRUE(index->upsert(std::vector<Doc>{{"note", "lost", "lost", ""}}));
  }
  auto index = open();
  EXPECT_FALSE(index->needs_rebuild());
  EXPECT_EQ(found(*index, "kept"), Ids{"note/kept"});
  EXPECT_EQ(found(*index, "lost"), Ids{});
}

TEST_F(Index, OpenFailuresNameTheirKind) {
  // The fixture has not created the index folder, so this makes a plain file at its path. The
  // temporary stream closes at the end of the statement, so the content is on disk before the
  // open.
  std::ofstream(index_folder()) << "not a folder";
  auto on_file = IndexSearcher::open(index_folder());
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().code(), "search.io");
  EXPECT_TRUE(on_file.error().display().starts_with("索引目录读写失败:")) << on_file.error().display();

  std::filesystem::remove(index_folder());
  std::filesystem::create_directories(index_folder());
  // The file must have content, since SQLite takes an empty file for a new database. These 8192
  // bytes lack its header, so the failure comes from SQLite and is reported as search.index, not
  // search.io.
  std::ofstream(index_folder() / "index.db") << std::string(8192, 'g');
  auto garbage = IndexSearcher::open(index_folder());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().code(), "search.index");
  EXPECT_EQ(garbage.error().display(), "索引错误:file is not a database");
  EXPECT_EQ(garbage.error().to_command_error().code, "search.index");
}

TEST(HitJson, MembersInOrderAndShortestScore) {
  // 0.1f widened to double would print as 0.10000000149011612, so the score has to be written as
  // the shortest text that gives the same float.
  Hit hit{"note", "n1", "Title", "…snip…", 0.1f};
  EXPECT_EQ(hit.to_json().dump(), R"({"kind":"note","id":"n1","title":"Title","snippet":"…snip…","score":0.1})");
}

}  // namespace
}  // namespace ostrel::search
