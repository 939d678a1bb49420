/*
 * Generates the notes and queries for the search benchmarks from two fixed vocabularies, one of
 * Chinese characters and one of English words. Each generator makes its own `Writer` with a
 * constant seed, so queries don't depend on how many notes were made, and repeated calls with the
 * same arguments give the same result. Everything random comes from that one engine, so adding,
 * removing or reordering a draw changes all the text after it and makes new timings incomparable
 * with earlier ones.
 */
#include "corpus.hpp"

#include "ostrel/search/ngram.hpp"

#include <array>
#include <random>

namespace ostrel::search::bench {

namespace {

// The order matters as well as the set: `make_queries` cuts its Chinese words out of neighbouring
// characters here.
constexpr std::string_view kHanzi =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行"
    "学法所"
    "民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天"
    "政四日"
    "那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最"
    "立代想"
    "已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论"
    "运农指"
    "会议纪要项目预算季度客户产品设计讨论计划进展风险团队负责安排确认反馈需求版本测试上线复盘目标";

const std::vector<std::string_view> kWords = {
    "meeting", "budget",   "roadmap", "review",  "design",   "customer", "release", "quarter",   "planning", "feedback",
    "action",  "item",     "owner",   "risk",    "schedule", "launch",   "metrics", "team",      "summary",  "notes",
    "project", "deadline", "sprint",  "backlog", "priority", "update",   "status",  "retro",     "goal",     "draft",
    "product", "research", "sales",   "support", "contract", "invoice",  "hiring",  "budgeting", "forecast", "travel"};

class Writer {
 public:
  explicit Writer(unsigned seed) : random_(seed) {}

  // Appends whole pieces until at least `chars` characters are written, so the text can run over
  // by up to 15. About one piece in three is an English word with a space; the rest are runs of 4
  // to 15 Chinese characters and a comma.
  std::string text(std::size_t chars) {
    const auto hanzi = characters(kHanzi);
    std::string out;
    std::size_t written = 0;
    while (written < chars) {
      if (pick(3) == 0) {
        const auto word = kWords[pick(kWords.size())];
        out += word;
        out += ' ';
        written += word.size() + 1;
      } else {
        const auto run = 4 + pick(12);
        for (std::size_t i = 0; i < run; ++i) out += hanzi[pick(hanzi.size())];
        out += "，";
        // Counts characters, not bytes: the full-width comma is one character but three bytes in
        // UTF-8.
        written += run + 1;
      }
    }
    return out;
  }

  // Returns 0 to n - 1. `n` must not be 0, since n - 1 would wrap round to the largest value.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

}  // namespace

std::vector<Doc> make_corpus(std::size_t count, std::size_t body_chars) {
  Writer writer(42);
  std::vector<Doc> docs;
  docs.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    docs.push_back({"note", "note-" + std::to_string(i), writer.text(12), writer.text(body_chars)});
  return docs;
}

// The query count so far picks the kind, so the three kinds alternate: 200 queries hold 67 Chinese
// words, 67 English words and 66 pairs.
std::vector<std::string> make_queries(std::size_t count) {
  Writer writer(7);
  const auto hanzi = characters(kHanzi);
  std::vector<std::string> queries;
  while (queries.size() < count) {
    switch (queries.size() % 3) {
      case 0: {
        std::string word;
        const auto start = writer.pick(hanzi.size() - 4);
        // The bound is drawn anew at each test. The first three characters always pass and the
        // fourth passes half the time, giving 3 or 4; `start` leaves room for four.
        for (std::size_t i = 0; i < 3 + writer.pick(2); ++i) word += hanzi[start + i];
        queries.push_back(word);
        break;
      }
      case 1: queries.emplace_back(kWords[writer.pick(kWords.size())]); break;
      default:
        queries.push_back(std::string(kWords[writer.pick(kWords.size())]) + " " +
                          std::string(kWords[writer.pick(kWords.size())]));
    }
  }
  return queries;
}

std::size_t characters_of(const std::vector<Doc>& docs) {
  std::size_t n = 0;
  for (const auto& d : docs) n += characters(d.title).size() + characters(d.body).size();
  return n;
}

}  // namespace ostrel::search::bench
