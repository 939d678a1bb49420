/*
 * Builds test data for benchmarks: a database filled by SQL, the WAV files some of its rows point
 * to, and a reply envelope. library_file() and write_pending_wavs() share no state, so they agree
 * only when given the same shape and wav_dir. Database errors are thrown as runtime_error.
 */
#include "library_file.hpp"

#include "command.hpp"
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/bridge.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace ostrel::e2e::bench {
namespace {

// The rows, written in one transaction over the store's own schema.
void fill_library(const std::filesystem::path& db, const LibraryShape& shape, const std::filesystem::path& wav_dir) {
  auto conn = sqlite::Connection::open(db, 5000);
  if (!conn) throw std::runtime_error(conn.error().message);
  // Row i starts i minutes before row 0, so low numbers are the newest. With the default shape
  // rows 0 to 299 point to wav_dir/i/mixed.wav, the folders write_pending_wavs() makes. 60000 % 7
  // is 3, so one upload in seven is 'failed': rows 2, 9, 16 and so on.
  const std::string script =
      fmt::format(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1)
INSERT INTO recording (id, title, mode, status, started_at, ended_at, duration_ms, dir, mixed_path, size_bytes,
                       folder_id)
SELECT printf('%08x-1c2d-4e5f-8a9b-%012d', i, i), '周会 ' || i || ' — weekly “planning” sync', 'both', 'ready',
       1765000000000 - i * 60000, 1765000000000 - i * 60000 + 1800000, 1800000,
       CASE WHEN i < {1} THEN '{2}/' || i ELSE '/home/user/.local/share/app.ostrel.client/recordings/' || i END,
       CASE WHEN i < {1} THEN '{2}/' || i || '/mixed.wav'
            ELSE '/home/user/.local/share/app.ostrel.client/recordings/' || i || '/upload.mp3' END,
       14400044 + i, CASE WHEN i % 3 = 0 THEN 'folder-' || (i % 17) END
FROM n;
INSERT INTO recording_track SELECT id, 'mic', dir || '/mic.wav', 16000, 28800000 FROM recording;
INSERT INTO recording_track SELECT id, 'system', dir || '/system.wav', 16000, 28800000 FROM recording;
INSERT INTO upload_task (recording_id, state, progress, remote_file_id, attempts, last_error, updated_at)
SELECT id, CASE WHEN started_at % 7 = 0 THEN 'failed' ELSE 'pending' END, 0.25, NULL, 1,
       CASE WHEN started_at % 7 = 0 THEN '网络错误 (timeout)' END, started_at
FROM recording ORDER BY started_at DESC LIMIT {3};
COMMIT;
)sql",
                  shape.recordings, shape.pending_transcodes, wav_dir.string(), shape.upload_tasks);
  if (auto r = conn->exec(script); !r) throw std::runtime_error(r.error().message);
}

}  // namespace

std::string library_file(const LibraryShape& shape, const std::filesystem::path& wav_dir) {
  TempDir dir;
  const auto db = dir.path / "ostrel.db";
  {
    // Opening the store creates the tables that fill_library() inserts into; the block ends its
    // life before the second connection opens.
    auto store = store::Store::open(db);
    if (!store) throw std::runtime_error(store.error().message());
  }
  fill_library(db, shape, wav_dir);
  // fill_library()'s connection is gone by now. A failed read gives an empty string, not an
  // exception.
  return fs::read_file(db).value_or("");
}

void write_pending_wavs(const LibraryShape& shape, const std::filesystem::path& wav_dir) {
  const std::uint32_t data = 16000;
  std::string wav = "RIFF";
  auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size leaves out its own first 8 bytes: 36 + 16000 = 16036 for a file of 16044.
  u32(36 + data);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  wav += "data";
  u32(data);
  wav.append(data, '\0');
  for (int i = 0; i < shape.pending_transcodes; ++i) {
    std::filesystem::remove_all(wav_dir / std::to_string(i));
    std::filesystem::create_directories(wav_dir / std::to_string(i));
    std::ofstream(wav_dir / std::to_string(i) / "mixed.wav", std::ios::binary) << wav;
  }
}

std::string answer_envelope(const std::vector<store::Recording>& rows) {
  std::string envelope;
  // The callback fills a local by reference, so resolve_text() has to run it before returning.
  host::Reply reply([&](std::string text) { envelope = std::move(text); });
  reply.resolve_text(app::to_answer(rows).text);
  return envelope;
}

}  // namespace ostrel::e2e::bench
