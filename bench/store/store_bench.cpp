// Store operations against a floor: the same statements run by the plain sqlite3
// shell on the same file (process start included, spread over the batch).
#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <stdexcept>

// Times calls on a Store in this process and, for most of them, the same work written as an SQL
// script and given to a child sqlite3 process. Each benchmark builds its file in its own temporary
// directory, so none depends on rows left by another. A shell benchmark opens the file through
// Store first, because the script expects the tables to exist, and then reports the seconds that
// run_shell returns as manual time. Both sides of a pair count the same batch constant as items,
// which makes their rates comparable.
extern char** environ;

namespace ostrel::store {
namespace {

namespace stdfs = std::filesystem;

using BenchDir = testing::TempDir;

// Unwraps a store result or throws its message. Nothing here catches the exception, so a failed
// call ends the run instead of being timed as a success. The constexpr test lets one template
// serve results that carry no value.
template <class T>
T must(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The same unwrapping for results of the sqlite layer, whose error holds its message as a field,
// not behind a call.
template <class T>
T check(sqlite::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Fills a file with the rows a benchmark needs, in one transaction.
template <class Fill>
void fill_in_one_transaction(Store& store, Fill fill) {
  // One lease is held from BEGIN to COMMIT, so the callback must write through the connection it
  // is given; a statement on another connection would fall outside this transaction. If the
  // callback throws, COMMIT is not reached.
  auto lease = store.conn();
  check(lease->run("BEGIN"));
  fill(*lease);
  check(lease->run("COMMIT"));
}

// Runs `sqlite3 FILE ".read SCRIPT"` with its output discarded; the seconds it took.
double run_shell(const stdfs::path& file, const std::string& script, const stdfs::path& dir) {
  // Each run replaces the same script file, before the clock starts, so writing the script is not
  // part of the result.
  auto script_path = dir / "floor.sql";
  if (!fs::write_atomic(script_path, script)) throw std::runtime_error("cannot write the script");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected; error messages from the shell still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string read_arg = ".read " + script_path.string();
  std::string file_arg = file.string();
  // The array points into the two local strings, which therefore have to stay alive and unchanged
  // until the spawn call returns. The null entry ends the list.
  char* argv[] = {const_cast<char*>("sqlite3"), file_arg.data(), read_arg.data(), nullptr};
  // Starting the clock before the spawn counts the start of the process and the opening of the
  // file as well as the statements.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The shell is looked up in PATH. The call returns an error number directly, so any nonzero
  // value is a failure and there is no child to wait for.
  if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start sqlite3");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child that was killed or exited with a nonzero code gives no time at all, so a script that
  // broke off early can't pass for a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
  return seconds;
}

// Rows per iteration. In the shell's benchmark one process start is shared by these 500 inserts.
constexpr int insert_batch = 500;

// The counter n runs on across iterations: the second starts at rec-500. The ids stay unique, and
// the table keeps growing while it is measured.
void BM_InsertRecording(benchmark::State& state) {
  BenchDir dir;
  auto store = must(Store::open(dir.path / "ostrel.db"));
  std::int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < insert_batch; ++i, ++n) {
      std::string id = fmt::format("rec-{}", n);
      must(store->insert_recording_for({id, "title", "both", n, "/rec/" + id}, "user-1"));
    }
  }
  state.SetItemsProcessed(state.iterations() * insert_batch);
}

void BM_InsertRecording_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "ostrel.db";
  // Creates the tables and drops the store at once; from here on only the shell writes to the
  // file.
  must(Store::open(file));
  std::int64_t n = 0;
  for (auto _ : state) {
    // The script has no BEGIN, so the shell commits each INSERT by itself. Building the text costs
    // nothing in the result, since only the time from run_shell is reported.
    std::string script;
    for (int i = 0; i < insert_batch; ++i, ++n)
      script += fmt::format(
          "INSERT INTO recording (id, title, mode, status, started_at, dir, owner) "
          "VALUES ('rec-{0}', 'title', 'both', 'recording', {0}, '/rec/rec-{0}', 'user-1');\n",
          n);
    state.SetIterationTime(run_shell(file, script, dir.path));
  }
  state.SetItemsProcessed(state.iterations() * insert_batch);
}

constexpr int list_rows = 10000;

// 10,000 recordings with two tracks each, a third of them another user's.
std::shared_ptr<Store> recordings_file(const stdfs::path& file) {
  auto store = must(Store::open(file));
  fill_in_one_transaction(*store, [](sqlite::Connection& conn) {
    auto rec =
        check(conn.prepare("INSERT INTO recording (id, mode, status, started_at, dir, owner) "
                           "VALUES (?1, 'both', 'ready', ?2, '/rec', ?3)"));
    auto track = check(conn.prepare("INSERT INTO recording_track (recording_id, source, path) VALUES (?1, ?2, '/t')"));
    for (int i = 0; i < list_rows; ++i) {
      std::string id = fmt::format("rec-{}", i);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the binds.
      rec.reset();
      // Multiples of 3 go to B: 0, 3, up to 9999 are 3,334 rows, which leaves 6,666 for A.
      rec.bind(1, id).bind(2, std::int64_t{i}).bind(3, i % 3 ? "A" : "B");
      check(rec.run());
      for (const char* source : {"mic", "system"}) {
        track.reset();
        track.bind(1, id).bind(2, source);
        check(track.run());
      }
    }
  });
  return store;
}

void BM_ListRecordingsFor(benchmark::State& state) {
  BenchDir dir;
  auto store = recordings_file(dir.path / "ostrel.db");
  for (auto _ : state) benchmark::DoNotOptimize(must(store->list_recordings_for("A")));
  // Items are the rows in the table, not the rows returned; the shell's benchmark counts the same
  // way.
  state.SetItemsProcessed(state.iterations() * list_rows);
}

void BM_ListRecordingsFor_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "ostrel.db";
  auto store = recordings_file(file);
  std::string script =
      "SELECT id, title, mode, status, started_at, ended_at, duration_ms, dir, mixed_path, size_bytes, error, "
      "folder_id FROM recording WHERE owner IS NULL OR owner = 'A' ORDER BY started_at DESC;\n";
  // One track query is added for each recording listed for A, after the single query for the
  // recordings. The script is built once, because reading leaves the file as it was.
  for (const auto& r : must(store->list_recordings_for("A")))
    script += fmt::format(
        "SELECT source, path, sample_rate, samples FROM recording_track WHERE recording_id = '{}' ORDER BY source;\n",
        r.id);
  for (auto _ : state) state.SetIterationTime(run_shell(file, script, dir.path));
  state.SetItemsProcessed(state.iterations() * list_rows);
}

// Opening the store of a library of 100,000 recordings beside opening an empty one,
// in turns, with the ratio of the medians: what an open costs must not grow with the
// file (the full check of the file runs later, off the start).
void BM_Open100kLibrary_vs_EmptyStore(benchmark::State& state) {
  BenchDir dir;
  const auto library = dir.path / "library" / "ostrel.db";
  const auto empty = dir.path / "empty" / "ostrel.db";
  // The temporary pointer lives until the end of this whole statement, so the store outlasts the
  // fill and is released before any open is timed.
  fill_in_one_transaction(*must(Store::open(library)), [](sqlite::Connection& conn) {
    // The recursion starts at 0 and adds a row while i is below 99,999, which gives exactly
    // 100,000 recordings. The two later inserts copy their ids, for 200,000 tracks.
    check(conn.exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 100000 - 1)
INSERT INTO recording (id, title, mode, status, started_at, dir, mixed_path, size_bytes)
SELECT printf('rec-%06d', i), 'weekly sync ' || i, 'both', 'ready', i, '/rec/' || i, '/rec/' || i || '/upload.mp3', i
FROM n;
INSERT INTO recording_track SELECT id, 'mic', dir || '/mic.wav', 16000, 1 FROM recording;
INSERT INTO recording_track SELECT id, 'system', dir || '/system.wav', 16000, 1 FROM recording;
)sql"));
  });
  // This first open sets the empty store up outside the timing, so the timed opens find an
  // existing file on both sides.
  must(Store::open(empty));
  auto open_ms = [](const stdfs::path& file) {
    const auto start = std::chrono::steady_clock::now();
    // The returned pointer is dropped at the end of this statement, before the clock is read, so
    // the time includes letting the store go.
    must(Store::open(file));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> library_ms, empty_ms;
  for (auto _ : state) {
    library_ms.push_back(open_ms(library));
    empty_ms.push_back(open_ms(empty));
    // Manual time is in seconds, hence the division. Only the library's open becomes the
    // benchmark's own time; the empty store shows up in the counters.
    state.SetIterationTime(library_ms.back() / 1000);
  }
  // Takes a copy, so sorting leaves the samples in their order. With 51 samples it picks index 25,
  // the true middle; an empty vector would be read out of bounds.
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["library_open_ms"] = median(library_ms);
  state.counters["empty_store_open_ms"] = median(empty_ms);
  // A value near 1 means that the size of the file does not show in the cost of opening it.
  state.counters["library_vs_empty_store"] = median(library_ms) / median(empty_ms);
}

constexpr int settings_batch = 500;

void BM_SettingsSetGet(benchmark::State& state) {
  BenchDir dir;
  auto store = must(Store::open(dir.path / "ostrel.db"));
  json::Value value = json::Value::object({{"enabled", true}, {"autoStop", false}, {"apps", {"a", "b"}}});
  for (auto _ : state) {
    for (int i = 0; i < settings_batch; ++i) {
      // Twenty keys take turns, so each is written and read back 25 times per iteration. After the
      // first 20 writes the keys already exist.
      std::string key = fmt::format("bench.key-{}", i % 20);
      must(store->set_setting(key, value));
      benchmark::DoNotOptimize(must(store->get_setting<json::Value>(key)));
    }
  }
  state.SetItemsProcessed(state.iterations() * settings_batch);
}

void BM_SettingsSetGet_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "ostrel.db";
  must(Store::open(file));
  // One script serves all iterations, since the upsert can be repeated on the same keys. Doubled
  // braces in the format string stand for single ones in the JSON.
  std::string script;
  for (int i = 0; i < settings_batch; ++i)
    script += fmt::format(
        "INSERT INTO setting (key, value_json) VALUES ('bench.key-{0}', '{{\"apps\":[\"a\",\"b\"],\"autoStop\":false,"
        "\"enabled\":true}}') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json;\n"
        "SELECT value_json FROM setting WHERE key = 'bench.key-{0}';\n",
        i % 20);
  for (auto _ : state) state.SetIterationTime(run_shell(file, script, dir.path));
  state.SetItemsProcessed(state.iterations() * settings_batch);
}

constexpr int cache_rows = 10000;

// 10,000 cached files of 1,000 bytes, accessed in the order of their number.
void fill_cache(Store& store) {
  // Whatever the last eviction left is removed, so each iteration starts from the same 10,000
  // rows. This lease ends with the statement, before the fill takes its own.
  check(store.conn()->run("DELETE FROM audio_cache"));
  fill_in_one_transaction(store, [](sqlite::Connection& conn) {
    // Parameter 2 fills both last columns, so creation and last access give the same order.
    auto put = check(conn.prepare("INSERT INTO audio_cache VALUES (?1, '/audio/f.mp3', 1000, ?2, ?2)"));
    for (int i = 0; i < cache_rows; ++i) {
      put.reset();
      put.bind(1, fmt::format("file-{}", i)).bind(2, std::int64_t{i});
      check(put.run());
    }
  });
}

// Evicts half the rows, sparing one of them.
void BM_AudioCacheEvict(benchmark::State& state) {
  BenchDir dir;
  auto store = must(Store::open(dir.path / "replica.db"));
  for (auto _ : state) {
    // The refill is much more work than a user of eviction would cause, so it stays off the clock.
    state.PauseTiming();
    fill_cache(*store);
    state.ResumeTiming();
    // The limit is 5,000,000 bytes against 10,000,000 stored. The spared file-10 is among the
    // oldest, so it would otherwise be in the half that goes.
    benchmark::DoNotOptimize(must(store->audio_cache_evict(cache_rows / 2 * 1000, "file-10")));
  }
  state.SetItemsProcessed(state.iterations() * cache_rows);
}

void BM_AudioCacheEvict_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "replica.db";
  auto store = must(Store::open(file));
  std::string script =
      "BEGIN;\nSELECT file_id, path, size_bytes, created_at, last_access FROM audio_cache "
      "ORDER BY last_access ASC, created_at ASC;\n";
  // Numbers 0 to 5000 without 10 are 5,000 deletes. That leaves 5,000 rows of 1,000 bytes, exactly
  // the limit given to the store's eviction.
  for (int i = 0; i <= cache_rows / 2; ++i)
    if (i != 10) script += fmt::format("DELETE FROM audio_cache WHERE file_id = 'file-{}';\n", i);
  script += "COMMIT;\n";
  for (auto _ : state) {
    // Refilled through the store that is still open; run_shell times only itself, so no pause is
    // needed here.
    fill_cache(*store);
    state.SetIterationTime(run_shell(file, script, dir.path));
  }
  state.SetItemsProcessed(state.iterations() * cache_rows);
}

constexpr int upsert_items = 1000;

// The ids repeat in each round while the title carries the round number. Round 0 therefore
// inserts, and later rounds update existing rows with a changed title.
std::vector<ReplicaItem> replica_items(int round) {
  std::vector<ReplicaItem> items;
  for (int i = 0; i < upsert_items; ++i)
    items.push_back({"note", fmt::format("note-{}", i), "folder-1", fmt::format("标题 {} {}", round, i),
                     json::Value::object({{"size", i}, {"tags", {"a", "b"}}}), 1700000000 + i});
  return items;
}

void BM_UpsertReplicaItems(benchmark::State& state) {
  BenchDir dir;
  auto store = must(Store::open(dir.path / "replica.db"));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto items = replica_items(round++);
    state.ResumeTiming();
    // The increment has already happened, so the items titled with round 0 are stored with the
    // value 1. The shell's script pairs them in the same way.
    benchmark::DoNotOptimize(must(store->upsert_replica_items(items, round)));
  }
  state.SetItemsProcessed(state.iterations() * upsert_items);
}

// The same list with one commit per item, for comparison.
void BM_UpsertReplicaOneCommitPerItem(benchmark::State& state) {
  BenchDir dir;
  auto store = must(Store::open(dir.path / "replica.db"));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto items = replica_items(round++);
    state.ResumeTiming();
    // Same items and same round values as the batch call, so the difference between the two
    // results is the cost of going item by item.
    for (const auto& item : items) must(store->upsert_replica(item, round));
  }
  state.SetItemsProcessed(state.iterations() * upsert_items);
}

void BM_UpsertReplicaItems_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "replica.db";
  must(Store::open(file));
  int round = 0;
  for (auto _ : state) {
    std::string script = "BEGIN;\n";
    // The list is made once, before the first item, so round keeps one value throughout the loop.
    // Titles and payloads contain no single quote, which is why they can stand unescaped in the
    // SQL text.
    for (const auto& item : replica_items(round++))
      script += fmt::format(
          "INSERT INTO replica (kind, id, parent_id, title, payload, remote_updated_at, synced_at) "
          "VALUES ('note', '{}', 'folder-1', '{}', '{}', {}, {}) ON CONFLICT (kind, id) DO UPDATE SET "
          "parent_id = excluded.parent_id, title = excluded.title, payload = excluded.payload, "
          "remote_updated_at = excluded.remote_updated_at, synced_at = excluded.synced_at;\n",
          item.id, item.title, json::dump_sorted(item.payload), *item.remote_updated_at, round);
    script += "COMMIT;\n";
    state.SetIterationTime(run_shell(file, script, dir.path));
  }
  state.SetItemsProcessed(state.iterations() * upsert_items);
}

constexpr int outbox_items = 10000;
// Calls per iteration; the shell's script repeats its query as often, to spread the process start.
constexpr int next_due_calls = 100;

// 10,000 queued changes over 100 targets; every head but the last target's has
// failed, so the one due item is found at the end of the queue.
std::shared_ptr<Store> outbox_file(const stdfs::path& file) {
  auto store = must(Store::open(file));
  fill_in_one_transaction(*store, [](sqlite::Connection& conn) {
    // The next attempt is set to 1, below the 1000 that the benchmarks ask with, so time holds no
    // row back.
    auto insert =
        check(conn.prepare("INSERT INTO outbox (kind, target_id, op, payload, state, created_at, next_attempt_at) "
                           "VALUES ('http', ?1, 'http', '{}', ?2, 1, 1)"));
    for (int i = 0; i < outbox_items; ++i) {
      int target = i % 100;
      bool head = i < 100;
      insert.reset();
      // Row 99 is the only pending row with nothing earlier for its target. Row 100 is pending but
      // stands behind the failed row 0, and row 199 stands behind row 99.
      insert.bind(1, fmt::format("PUT /notes/{}", target)).bind(2, head && target != 99 ? "failed" : "pending");
      check(insert.run());
    }
  });
  return store;
}

void BM_NextDueOutbox(benchmark::State& state) {
  BenchDir dir;
  auto store = outbox_file(dir.path / "replica.db");
  for (auto _ : state)
    for (int i = 0; i < next_due_calls; ++i) benchmark::DoNotOptimize(must(store->next_due_outbox(1000)));
  state.SetItemsProcessed(state.iterations() * next_due_calls);
}

void BM_NextDueOutbox_Sqlite3Floor(benchmark::State& state) {
  BenchDir dir;
  auto file = dir.path / "replica.db";
  outbox_file(file);
  // The subquery looks for any earlier row of the same target, whatever its state, so a failed
  // head blocks the rows behind it.
  std::string script;
  for (int i = 0; i < next_due_calls; ++i)
    script +=
        "SELECT seq, kind, target_id, op, payload, state, attempts, last_error, created_at, next_attempt_at "
        "FROM outbox AS o WHERE o.state = 'pending' AND o.next_attempt_at <= 1000 AND NOT EXISTS "
        "(SELECT 1 FROM outbox AS e WHERE e.kind = o.kind AND e.target_id = o.target_id AND e.seq < o.seq) "
        "ORDER BY o.seq ASC LIMIT 1;\n";
  for (auto _ : state) state.SetIterationTime(run_shell(file, script, dir.path));
  state.SetItemsProcessed(state.iterations() * next_due_calls);
}

BENCHMARK(BM_InsertRecording)->Unit(benchmark::kMillisecond);
// Manual time is needed for the shell runs: the work happens in a child process, and preparing the
// script must not count.
BENCHMARK(BM_InsertRecording_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecordingsFor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecordingsFor_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
// The count is fixed and odd, so each median is a measured sample with as many values below as
// above.
BENCHMARK(BM_Open100kLibrary_vs_EmptyStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(51);
BENCHMARK(BM_SettingsSetGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsSetGet_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioCacheEvict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioCacheEvict_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertReplicaItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertReplicaOneCommitPerItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertReplicaItems_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextDueOutbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextDueOutbox_Sqlite3Floor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::store

BENCHMARK_MAIN();
