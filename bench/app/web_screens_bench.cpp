// The web application's screens in the real client, timed in the page by its test driver:
//  - a keystroke in the notes search until its results are painted, over 5,000 notes,
//    beside the same queries through `search_query` over the bridge alone;
//  - a click in the navigation until the next screen's heading is painted, beside the
//    smallest page switch the web view can do (a click replacing a heading).
// Each prints p50 and p99 of ours and of the reference, and their ratios.
#include "harness.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel::e2e {
namespace {

// Builds a script of driver steps as one JSON string, starts the client with it and turns the
// timings that come back into benchmark counters. Each measured step carries a report name, and a
// separate list of the same names is used to collect the reports, so script and list must be built
// together. The keystroke benchmark tells its samples apart by name prefix, the screen benchmark
// by position in the list. A missing report ends the benchmark with an error instead of partial
// counters.
constexpr int kNotes = 5000;
constexpr int kTemplates = 10;
// Sets how often the query is typed, how often each prefix is repeated and how many passes are
// made over the screens. It must be at least 2, because the first pass over the screens is kept
// apart from the warm samples.
constexpr int kRounds = 8;
// Sixteen ASCII characters. The reference cuts prefixes by byte, so a multi-byte character here
// would be split into invalid text.
const std::string kQuery = "quarterly budget";

// Ten kinds of meeting note; every one is stored 500 times under its own id and number.
const char* const kTitles[kTemplates] = {"Quarterly budget review",
                                         "周会纪要 product sync",
                                         "Hiring plan for the platform team",
                                         "Customer call: onboarding",
                                         "Design critique 设计评审",
                                         "Incident review: storage latency",
                                         "Roadmap planning Q3",
                                         "1:1 with Mia",
                                         "Marketing launch checklist",
                                         "季度预算 quarterly numbers"};
// Each body belongs to the title with the same index.
const char* const kBodies[kTemplates] = {
    "We went through the quarterly budget line by line. Travel is over by twelve percent; the team agreed to hold "
    "hiring until the numbers for the next quarter are in. 预算 needs a second look before Friday.",
    "本周产品同步:发布时间推迟一周,测试覆盖率提高到百分之八十。Action items: update the release notes and the "
    "support article, check the translation of the settings screen.",
    "Two backend engineers and one designer. Interviews start next week; the budget was approved last quarter. "
    "Referral bonus stays as it is.",
    "The customer asked for single sign-on and an export of their recordings. Onboarding took three calls; the "
    "checklist needs a step for the microphone permission.",
    "The record screen reads well; the meter colours need more contrast in the dark theme. 设计评审 follow-up on "
    "Thursday with the whole team.",
    "Writes stalled for four minutes when the disk filled up. The alert fired late; we add a budget for free space "
    "and a test that fills the disk on purpose.",
    "Q3 themes: offline notes, faster search, the upload queue. Everything else waits for the quarterly review.",
    "Mia wants to own the import feature. Talked about the conference budget and the on-call rotation.",
    "Launch on the 14th: blog post, newsletter, the store listing and screenshots in five languages.",
    "季度预算:市场部超支百分之五,研发部节余。The quarterly numbers go to the board on Monday.",
};

// The result includes the surrounding quotes, so the raw strings around a call must not add their
// own.
std::string quoted(const std::string& text) { return json::Value(text).dump(); }

// Seeds 5,000 notes with their bodies into the open replica of user u1.
std::string seed_steps() {
  // 5000 / 10 gives 500 repeats of each template; kNotes has to stay a multiple of kTemplates or
  // the division drops the remainder.
  constexpr int rounds = kNotes / kTemplates;
  std::string items;
  for (int k = 0; k < kTemplates; ++k) {
    if (k) items += ",";
    // The suffix k keeps the ten ids of one repetition distinct, while {i} is left in the text as
    // a placeholder for the repetition.
    items += R"({"kind":"note","id":"n{i}-)" + std::to_string(k) + R"(","title":)" +
             quoted(std::string(kTitles[k]) + " #{i}") + R"(,"payload":null})";
  }
  std::string steps = R"({"invoke":"offline_open_user","args":{"userId":"u1"}},
    {"invoke":"cache_upsert","args":{"items":[)" +
                      items + R"(]},"repeat":)" + std::to_string(rounds) + "}";
  // The ids must be spelled exactly as in the upsert above, so that each body lands on its own
  // note.
  for (int k = 0; k < kTemplates; ++k) {
    steps += R"(,{"invoke":"cache_set_body","args":{"kind":"note","id":"n{i}-)" + std::to_string(k) + R"(","body":)" +
             quoted(kBodies[k]) + R"(},"repeat":)" + std::to_string(rounds) + "}";
  }
  return steps;
}

struct Spread {
  double p50 = 0;
  double p99 = 0;
};

// Takes a copy because it sorts, leaving the caller's samples in their order. Needs at least one
// sample.
Spread spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // Picks an existing sample without interpolating. With 128 samples p50 is index 64 and p99 index
  // 126; the min keeps q near 1 inside the vector.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.5), at(0.99)};
}

// A report holds either one time or a list of them; both are flattened, so each single time weighs
// the same in the percentiles.
void add_ms(std::vector<double>& into, const json::Value& report) {
  if (report["ms"].is_array()) {
    for (const auto& ms : report["ms"]) into.push_back(ms.get<double>());
  } else {
    into.push_back(report["ms"].get<double>());
  }
}

void put(benchmark::State& state, const std::string& ours, const Spread& a, const std::string& reference,
         const Spread& b) {
  state.counters[ours + "_p50_ms"] = a.p50;
  state.counters[ours + "_p99_ms"] = a.p99;
  state.counters[reference + "_p50_ms"] = b.p50;
  state.counters[reference + "_p99_ms"] = b.p99;
  // Above 1 means ours is slower: 30 ms against 20 ms gives 1.5.
  state.counters["ratio_p50"] = a.p50 / b.p50;
  state.counters["ratio_p99"] = a.p99 / b.p99;
}

// The reports of a run, or none when a step failed or time ran out.
std::optional<std::vector<json::Value>> reports(const AppProcess& app, const std::vector<std::string>& names) {
  // Filled in the order of names, which lets callers match a report to its name by index.
  std::vector<json::Value> found;
  for (const auto& name : names) {
    std::optional<json::Value> value;
    bool failed = false;
    eventually(
        [&] {
          value = app.wait_for_report(name, 0ms);
          // Failure is looked up only while the wanted report is absent, so a report that did
          // arrive still counts. The 300 s bound applies to each name separately, not to the whole
          // run.
          failed = !value && app.wait_for_report("step-failed", 0ms).has_value();
          return value || failed;
        },
        300s);
    if (!value) return std::nullopt;
    found.push_back(*value);
  }
  return found;
}

// Starts the client with the driver's steps; their reports by name.
std::optional<std::vector<json::Value>> play(const Display& display, const std::string& steps,
                                             const std::vector<std::string>& names) {
  AppOptions options;
  options.display = &display;
  // The steps are pasted between the array brackets as they are, so they must be joined by commas
  // with none at either end.
  options.config = R"({"web":{"steps":[)" + steps + "]}}";
  AppProcess app(OSTREL_E2E_WEB_APP, options);
  return reports(app, names);
}

void BM_KeystrokeToResults(benchmark::State& state) {
  Display display;
  std::string steps = R"({"wait":{"role":"navigation"},"timeoutMs":60000},)" + seed_steps() + R"(,
    {"click":{"role":"link","name":"Notes"}},
    {"wait":{"role":"textbox","name":"Search notes"},"timeoutMs":60000})";
  std::vector<std::string> names;
  for (int round = 0; round < kRounds; ++round) {
    const auto r = std::to_string(round);
    // Emptying the box first makes every round start again from the first letter.
    steps += R"(,{"type":{"role":"textbox","name":"Search notes","text":""}},{"sleep":200},
      {"keystrokes":{"role":"textbox","name":"Search notes","text":)" +
             quoted(kQuery) + R"(},
       "until":{"role":"list","name":"Search results","busy":false},"as":"typed-)" +
             r + R"("})";
    names.push_back("typed-" + r);
  }
  // The reference: each prefix's query as many times through the bridge alone (one
  // report per prefix keeps the log small).
  for (std::size_t length = 1; length <= kQuery.size(); ++length) {
    const auto name = "bridge-" + std::to_string(length);
    steps += R"(,{"invoke":"search_query","args":{"query":)" + quoted(kQuery.substr(0, length)) +
             R"(,"limit":50},"repeat":)" + std::to_string(kRounds) + R"(,"as":")" + name + R"("})";
    names.push_back(name);
  }
  // This name must stay last: the loop below leaves out the final report, and the page check reads
  // it through back().
  steps += R"(,{"invoke":"search_query","args":{"query":)" + quoted(kQuery) + R"(,"limit":50},"as":"hits"})";
  names.push_back("hits");
  for (auto _ : state) {
    auto found = play(display, steps, names);
    if (!found) {
      state.SkipWithError("a step failed or time ran out; see the client's log");
      return;
    }
    std::vector<double> ours, bridge;
    for (std::size_t i = 0; i + 1 < found->size(); ++i)
      add_ms(names[i].starts_with("typed") ? ours : bridge, (*found)[i]);
    // The first template alone supplies 500 notes with both words in the title, so a working
    // search fills the limit of 50. Fewer would mean the timings came from a search that lacked
    // its data.
    if (found->back()["value"].size() != 50) {
      state.SkipWithError("the query did not find a full page of notes");
      return;
    }
    put(state, "keystroke", spread(ours), "search_query", spread(bridge));
    state.counters["keystrokes"] = static_cast<double>(ours.size());
    // Manual time is given in seconds, the samples are in milliseconds.
    state.SetIterationTime(spread(ours).p50 / 1000);
  }
}
// One iteration is enough, since a single client run already holds all the rounds.
BENCHMARK(BM_KeystrokeToResults)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScreenSwitch(benchmark::State& state) {
  Display display;
  // No name follows itself, even from the last entry back to the first, so each click after the
  // first leaves a different screen.
  const char* const screens[] = {"Recordings", "Notes", "Uploads", "Settings", "Account", "Record"};
  std::string steps = R"({"wait":{"role":"navigation"},"timeoutMs":60000},{"sleep":1000})";
  std::vector<std::string> first, warm, baseline;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* screen : screens) {
      const auto name = "switch-" + std::to_string(round) + "-" + screen;
      steps += R"(,{"timed":")" + name + R"(","press":{"role":"link","name":")" + screen +
               R"("},"until":{"role":"heading","name":")" + screen + R"("}},{"sleep":300})";
      (round == 0 ? first : warm).push_back(name);
      const auto reference = "baseline-" + std::to_string(round) + "-" + screen;
      // The baseline runs after every switch, not in a block at the end, so both sides are sampled
      // across the same stretch of the run.
      steps += R"(,{"baseline":")" + reference + R"("})";
      baseline.push_back(reference);
    }
  }
  // The order of the three groups matters for the split by index below: 6 first visits, then 42
  // warm switches, then 48 baselines.
  std::vector<std::string> names = first;
  names.insert(names.end(), warm.begin(), warm.end());
  names.insert(names.end(), baseline.begin(), baseline.end());
  for (auto _ : state) {
    auto found = play(display, steps, names);
    if (!found) {
      state.SkipWithError("a step failed or time ran out; see the client's log");
      return;
    }
    std::vector<double> first_ms, warm_ms, baseline_ms;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Indexes 0 to 5 are first visits, 6 to 47 warm, and the rest baseline.
      auto& into = i < first.size() ? first_ms : i < first.size() + warm.size() ? warm_ms : baseline_ms;
      add_ms(into, (*found)[i]);
    }
    put(state, "switch", spread(warm_ms), "baseline", spread(baseline_ms));
    // The first visit of each screen also loads its module.
    state.counters["first_visit_p50_ms"] = spread(first_ms).p50;
    state.counters["first_visit_max_ms"] = *std::max_element(first_ms.begin(), first_ms.end());
    state.SetIterationTime(spread(warm_ms).p50 / 1000);
  }
}
BENCHMARK(BM_ScreenSwitch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
