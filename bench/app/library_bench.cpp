// A library of 10,000 recordings and a queue of 1,000 upload tasks, each beside its
// reference in the same run, with the ratio of the medians (the "100k" ones over a
// library of 100,000 recordings):
// - recordings_list from the page's call to the answer parsed in the page, against
//   `sqlite3 -json` writing the same rows (tracks as a JSON array) from the same file;
//   with the process tree's peak resident memory during the calls above idle, beside the
//   answer's size; and the minimal WebKitGTK host answering the same envelope text, the
//   part of the call that is WebKit's own;
//   and its native part alone (the store's list, then the answer's text);
//   and the ways WebKit can hand that envelope to the page, each in the minimal host;
// - upload_list as the UI thread runs it (the real command table and dispatcher over the
//   store file, to the envelope handed to the bridge), per call, against the same rows
//   stepped by SQLite alone;
// - cold start, from the process's start, to the web application's first painted frame
//   (its own signal: the wall-clock time it logs from a frame callback after the first
//   route rendered) with
//   an empty store and with the library (300 recordings still WAV, pending a
//   transcode), against the minimal WebKitGTK host's first frame; and the product's own
//   build with an empty store, which carries no test driver; the four started in turn,
//   nine times.
// The 100,000-recording library's list, in the client and its native part, and its cold
// start are the same benchmarks over the larger file.
#include "command.hpp"
#include "harness.hpp"
#include "library_file.hpp"
#include "process_tree.hpp"
#include "shell_store.hpp"
#include "upload_commands.hpp"

#include "ostrel/base/process.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

const bench::LibraryShape kLibrary10k{.recordings = 10'000};
const bench::LibraryShape kLibrary100k{.recordings = 100'000};

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The resident memory of a process tree in KiB, from statm: cheap to read, unlike the
// Pss of smaps_rollup, whose walk over a process's pages would slow the calls it watches.
// Its growth above idle is what the calls add (shared pages count once per process, the
// same before and during).
double tree_rss_kib(pid_t root) {
  double total = 0;
  for (pid_t pid : bench::process_tree(root)) {
    std::istringstream statm(fs::read_file("/proc/" + std::to_string(pid) + "/statm").value_or(""));
    double size = 0, resident = 0;
    statm >> size >> resident;
    total += resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024;
  }
  return total;
}

// The highest resident memory of a process tree while it runs, sampled every 20 ms.
class PeakRss {
 public:
  explicit PeakRss(pid_t root)
      : thread_([this, root](std::stop_token stop) {
          while (!stop.stop_requested()) {
            double now = tree_rss_kib(root);
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  double peak_kib() const { return peak_.load(); }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

void recordings_list_in_client(benchmark::State& state, const bench::LibraryShape& shape) {
  Display display;
  TempDir wavs;
  bench::write_pending_wavs(shape, wavs.path);
  const std::string library = bench::library_file(shape, wavs.path);
  for (auto _ : state) {
    constexpr int kCalls = 10;
    AppOptions options;
    options.display = &display;
    options.files[kStorePath] = library;
    // No ffmpeg: the pending transcodes stay pending and leave the store alone.
    options.env["PATH"] = "/nonexistent";
    options.config =
        fmt::format(R"({{"mode":"bench","batch":1,"count":{},"delayMs":3000,"extra":["recordings_list"]}})", kCalls);
    AppProcess app(kE2eApp, options);
    if (!app.wait_for_report("bench-begin", 60s)) return state.SkipWithError("the page never began");
    std::optional<json::Value> report;
    double idle_kib = 0, peak_kib = 0;
    {
      // The page waits before its calls; the tree's memory meanwhile is its idle memory.
      idle_kib = tree_rss_kib(app.pid());
      PeakRss peak(app.pid());
      report = app.wait_for_report("bench", 300s);
      peak_kib = peak.peak_kib();
    }
    if (!report) return state.SkipWithError("no bench report");
    const double ours_ms = (*report)["recordings_list"]["p50_us"].get<double>() / 1000;

    // The answer's size, from the same rows as the client answers them.
    auto copy = app.data_dir() / "ostrel.db";
    auto store = store::Store::open(copy);
    if (!store) return state.SkipWithError("cannot read the store back");
    auto rows = (*store)->list_recordings_for(std::nullopt);
    if (!rows) return state.SkipWithError("cannot list the rows");
    const double answer_kib = static_cast<double>(app::to_answer(*rows).text.size()) / 1024;

    std::vector<double> reference_ms;
    const std::string query =
        "SELECT id, title, mode, status, started_at AS startedAt, ended_at AS endedAt, duration_ms AS durationMs, dir, "
        "mixed_path AS mixedPath, size_bytes AS sizeBytes, error, (SELECT json_group_array(json_object('source', "
        "source, 'path', path, 'sampleRate', sample_rate, 'samples', samples)) FROM recording_track WHERE "
        "recording_id = recording.id) AS tracks, folder_id AS folderId FROM recording WHERE owner IS NULL "
        "ORDER BY started_at DESC";
    for (int i = 0; i < kCalls; ++i) {
      auto start = std::chrono::steady_clock::now();
      // The text is made in full and written to /dev/null, so nothing reads it back.
      auto done = process::run({.program = "sqlite3",
                                .args = {"-json", "-cmd", ".output /dev/null", copy.string(), query},
                                .deadline = 60s,
                                .out = process::Capture::none(),
                                .err = process::Capture::none()});
      if (!done || !done->success()) return state.SkipWithError("sqlite3 -json failed");
      reference_ms.push_back(ms_between(start, std::chrono::steady_clock::now()));
    }
    const double reference = bench::median(reference_ms);

    // WebKit's own part: the text the client hands over, answered by the minimal host and
    // parsed in its page.
    const auto envelope_file = app.home() / "envelope.json";
    std::ofstream(envelope_file, std::ios::binary) << host::ascii_envelope(bench::answer_envelope(*rows));
    bench::MinimalHost minimal(display, "answer", kCalls, envelope_file.string());
    auto minimal_answer = minimal.wait_for_report("answer", 300s);
    if (!minimal_answer) return state.SkipWithError("no answer from the minimal host");
    const double minimal_ms = (*minimal_answer)["p50_ms"].get<double>();
    state.counters["minimal_host_same_answer_ms"] = minimal_ms;
    state.counters["list_vs_minimal_host"] = ours_ms / minimal_ms;
    state.counters["list_ms"] = ours_ms;
    state.counters["sqlite3_json_ms"] = reference;
    state.counters["list_vs_sqlite3_json"] = ours_ms / reference;
    state.counters["answer_kib"] = answer_kib;
    state.counters["tree_rss_above_idle_kib"] = peak_kib - idle_kib;
    state.counters["rss_above_idle_vs_answer"] = (peak_kib - idle_kib) / answer_kib;
    state.SetIterationTime(ours_ms / 1000);
  }
}
void BM_RecordingsList10k(benchmark::State& state) { recordings_list_in_client(state, kLibrary10k); }
BENCHMARK(BM_RecordingsList10k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_RecordingsList100k(benchmark::State& state) { recordings_list_in_client(state, kLibrary100k); }
BENCHMARK(BM_RecordingsList100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The native part of recordings_list alone, in process: the store's list of the rows,
// then their answer's text and envelope, then the envelope made ASCII.
// The library's database in a folder of its own, beside the recordings it names.
struct LibraryDatabase {
  TempDir wavs;
  TempDir dir;
  std::filesystem::path db = dir.path / "ostrel.db";
  explicit LibraryDatabase(const bench::LibraryShape& shape = kLibrary10k) {
    std::ofstream(db, std::ios::binary) << bench::library_file(shape, wavs.path);
  }
};

void recordings_list_native(benchmark::State& state, const bench::LibraryShape& shape) {
  LibraryDatabase library(shape);
  auto store = store::Store::open(library.db);
  if (!store) return state.SkipWithError("cannot open the store");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = (*store)->list_recordings_for(std::nullopt);
    if (!rows) return state.SkipWithError("cannot list the rows");
    const auto listed = std::chrono::steady_clock::now();
    std::string envelope = bench::answer_envelope(*rows);
    const auto written = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(host::ascii_envelope(std::move(envelope)));
    const auto escaped = std::chrono::steady_clock::now();
    state.counters["query_ms"] = ms_between(start, listed);
    state.counters["write_ms"] = ms_between(listed, written);
    state.counters["ascii_ms"] = ms_between(written, escaped);
    state.SetIterationTime(ms_between(start, escaped) / 1000);
  }
}
void BM_RecordingsListNative(benchmark::State& state) { recordings_list_native(state, kLibrary10k); }
BENCHMARK(BM_RecordingsListNative)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_RecordingsList100kNative(benchmark::State& state) { recordings_list_native(state, kLibrary100k); }
BENCHMARK(BM_RecordingsList100kNative)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ways WebKitGTK can hand the same 10,000-recording envelope to a page through a
// script-message reply, in the minimal host (see its "answer" mode): the UTF-8 envelope
// as "string", "bytes" and "json", and its host::ascii_envelope as a string ("ascii", the
// client's way). Per way the median of the hosts' median calls, the UI thread's part of
// them, and the process tree's peak resident memory above idle beside the envelope's
// size. The ways take turns, round after round, so that each sees the same load.
void BM_AnswerWays(benchmark::State& state) {
  constexpr int kCalls = 10;
  constexpr int kRounds = 3;
  Display display;
  LibraryDatabase library;
  auto store = store::Store::open(library.db);
  if (!store) return state.SkipWithError("cannot open the store");
  auto rows = (*store)->list_recordings_for(std::nullopt);
  if (!rows) return state.SkipWithError("cannot list the rows");
  const std::string envelope = bench::answer_envelope(*rows);
  const auto utf8_file = library.dir.path / "envelope.json";
  const auto ascii_file = library.dir.path / "envelope-ascii.json";
  std::ofstream(utf8_file, std::ios::binary) << envelope;
  std::ofstream(ascii_file, std::ios::binary) << host::ascii_envelope(envelope);
  const double envelope_kib = static_cast<double>(envelope.size()) / 1024;
  struct Way {
    std::string name;
    stdfs::path file;
    std::string way;
  };
  const std::vector<Way> ways{{"string", utf8_file, "string"},
                              {"bytes", utf8_file, "bytes"},
                              {"json", utf8_file, "json"},
                              {"ascii", ascii_file, "string"}};
  for (auto _ : state) {
    std::map<std::string, std::vector<double>> call_ms, ui_ms, above_idle_kib;
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& way : ways) {
        bench::MinimalHost host(display, "answer", kCalls, way.file.string(), way.way);
        if (!host.wait_for_report("ready", 60s)) return state.SkipWithError("the minimal host never loaded");
        // The page waits two seconds before its calls: idle meanwhile.
        std::this_thread::sleep_for(1s);
        const double idle_kib = tree_rss_kib(host.pid());
        std::optional<json::Value> answer;
        double peak_kib = 0;
        {
          PeakRss peak(host.pid());
          answer = host.wait_for_report("answer", 300s);
          peak_kib = peak.peak_kib();
        }
        auto ui = host.wait_for_report("answer_ui", 5s);
        if (!answer || !ui || !answer->contains("p50_ms"))
          return state.SkipWithError(("no answer from the minimal host (" + way.name + ")").c_str());
        if ((*answer)["length"].get<int>() != kLibrary10k.recordings)
          return state.SkipWithError(("the page did not read the whole list (" + way.name + ")").c_str());
        call_ms[way.name].push_back((*answer)["p50_ms"].get<double>());
        ui_ms[way.name].push_back((*ui)["p50_ms"].get<double>());
        above_idle_kib[way.name].push_back(peak_kib - idle_kib);
      }
    }
    for (const auto& way : ways) {
      state.counters[way.name + "_ms"] = bench::median(call_ms[way.name]);
      state.counters[way.name + "_ui_ms"] = bench::median(ui_ms[way.name]);
      state.counters[way.name + "_rss_above_idle_vs_answer"] = bench::median(above_idle_kib[way.name]) / envelope_kib;
    }
    state.counters["answer_kib"] = envelope_kib;
    state.SetIterationTime(bench::median(call_ms["ascii"]) / 1000);
  }
}
BENCHMARK(BM_AnswerWays)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> v, double q) {
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

void BM_UploadList1000(benchmark::State& state) {
  LibraryDatabase library;
  auto store = store::Store::open(library.db);
  if (!store) return state.SkipWithError("cannot open the store");
  host::App app{host::AppConfig{}};
  app.states().manage(*store);
  app.states().manage(std::make_shared<offline::OfflineState>());
  app::CommandTable table;
  app::upload_commands::register_commands(table);
  constexpr int kCalls = 2000;
  std::vector<double> ours, reference;
  std::size_t answer_bytes = 0;
  auto conn = sqlite::Connection::open(library.db, 5000);
  if (!conn) return state.SkipWithError("cannot open the file");
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto start = std::chrono::steady_clock::now();
      std::string envelope;
      host::Reply reply([&](std::string text) { envelope = std::move(text); });
      app::dispatch(table, app, host::Call{"upload_list", json::Value::object(), "main", reply});
      ours.push_back(ms_between(start, std::chrono::steady_clock::now()));
      answer_bytes = envelope.size();

      start = std::chrono::steady_clock::now();
      auto stmt = conn->prepare(
          "SELECT recording_id, state, progress, remote_file_id, attempts, last_error, updated_at FROM upload_task "
          "WHERE EXISTS (SELECT 1 FROM recording WHERE id = upload_task.recording_id AND owner IS NULL) "
          "ORDER BY updated_at DESC");
      if (!stmt) return state.SkipWithError("cannot prepare");
      std::size_t bytes = 0;
      while (stmt->step().value_or(false)) bytes += stmt->text_view(0).size() + stmt->text_view(1).size();
      benchmark::DoNotOptimize(bytes);
      reference.push_back(ms_between(start, std::chrono::steady_clock::now()));
    }
    state.counters["p50_ms"] = percentile(ours, 0.5);
    state.counters["p99_ms"] = percentile(ours, 0.99);
    state.counters["sqlite_step_p50_ms"] = percentile(reference, 0.5);
    state.counters["sqlite_step_p99_ms"] = percentile(reference, 0.99);
    state.counters["p50_vs_sqlite_step"] = percentile(ours, 0.5) / percentile(reference, 0.5);
    state.counters["answer_kib"] = static_cast<double>(answer_bytes) / 1024;
    state.SetIterationTime(percentile(ours, 0.5) / 1000);
  }
}
BENCHMARK(BM_UploadList1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// When a process started, in Unix ms (to the kernel's 10 ms tick): a start is timed from
// there, so that writing the home's files before it does not count.
std::optional<std::int64_t> process_start_unix_ms(pid_t pid) {
  std::istringstream stat(fs::read_file("/proc/stat").value_or(""));
  std::int64_t boot_s = 0;
  for (std::string word; stat >> word;)
    if (word == "btime") stat >> boot_s;
  const auto text = fs::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = text.rfind(')');
  if (!boot_s || close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {}
  const double ticks = std::stod(field);
  return boot_s * 1000 + static_cast<std::int64_t>(ticks * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// The wall-clock time in the client's "first paint at <Unix ms>" line, less its start.
std::optional<double> client_first_paint_ms(const Display& display, const bench::LibraryShape& shape,
                                            const std::string& store_bytes, const stdfs::path& wav_dir,
                                            const char* executable = OSTREL_E2E_WEB_APP) {
  AppOptions options;
  options.display = &display;
  options.config = R"({"mode":"idle"})";
  if (!store_bytes.empty()) {
    bench::write_pending_wavs(shape, wav_dir);
    options.files[kStorePath] = store_bytes;
  }
  AppProcess app(executable, options);
  const auto started = process_start_unix_ms(app.pid());
  auto line = app.wait_for_log("first paint at ", 60s);
  if (!line || !started) return std::nullopt;
  const auto at = line->find("first paint at ") + 15;
  return static_cast<double>(std::stoll(line->substr(at)) - *started);
}

std::optional<double> minimal_first_paint_ms(const Display& display) {
  bench::MinimalHost host(display, "idle");
  const auto started = process_start_unix_ms(host.pid());
  auto painted = host.wait_for_report("painted", 60s);
  if (!painted || !started) return std::nullopt;
  return static_cast<double>(painted->get<std::int64_t>() - *started);
}

void cold_start_with(benchmark::State& state, const bench::LibraryShape& shape) {
  Display display;
  TempDir wavs;
  const std::string library = bench::library_file(shape, wavs.path);
  for (auto _ : state) {
    std::vector<double> empty, full, product, minimal;
    for (int i = 0; i < 9; ++i) {
      auto e = client_first_paint_ms(display, shape, "", wavs.path);
      auto f = client_first_paint_ms(display, shape, library, wavs.path);
      auto p = client_first_paint_ms(display, shape, "", wavs.path, OSTREL_PRODUCT_APP);
      auto m = minimal_first_paint_ms(display);
      if (!e || !f || !p || !m) return state.SkipWithError("a start never painted");
      empty.push_back(*e);
      full.push_back(*f);
      product.push_back(*p);
      minimal.push_back(*m);
    }
    for (const auto& [name, value] :
         bench::median_counters({"library", full}, {"empty_store", empty}, {"minimal_host", minimal}))
      state.counters[name] = value;
    state.counters["product_empty_store_ms"] = bench::median(product);
    state.counters["product_vs_minimal_host"] = bench::median(product) / bench::median(minimal);
    state.SetIterationTime(bench::median(full) / 1000);
  }
}
void BM_ColdStartLibrary(benchmark::State& state) { cold_start_with(state, kLibrary10k); }
BENCHMARK(BM_ColdStartLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ColdStart100kLibrary(benchmark::State& state) { cold_start_with(state, kLibrary100k); }
BENCHMARK(BM_ColdStart100kLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
