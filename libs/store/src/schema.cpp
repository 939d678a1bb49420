/*
 * Holds the SQL that builds the store's database step by step, one script per schema version,
 * which migrations() hands out in ascending order. The scripts build on each other: the second
 * rebuilds a table of the first, and the fifth and sixth add columns to it. They therefore have to
 * run in order and once each, as a repeated CREATE TABLE or ADD COLUMN fails.
 */
#include "ostrel/store/schema.hpp"

#include <array>

namespace ostrel::store {
namespace {

// The keys allow one track per source and one upload per recording. Deleting a recording takes
// both with it, provided foreign-key enforcement is on for the connection.
constexpr std::string_view v1 = R"sql(
CREATE TABLE recording (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL CHECK (mode IN ('mic', 'system', 'both')),
  status TEXT NOT NULL CHECK (status IN ('recording', 'recovering', 'finalizing', 'ready', 'failed')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  dir TEXT NOT NULL,
  mixed_path TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX idx_recording_started ON recording (started_at DESC);
CREATE INDEX idx_recording_status ON recording (status);
CREATE TABLE recording_track (
  recording_id TEXT NOT NULL REFERENCES recording (id) ON DELETE CASCADE,
  source TEXT NOT NULL CHECK (source IN ('mic', 'system')),
  path TEXT NOT NULL,
  sample_rate INTEGER NOT NULL DEFAULT 16000,
  samples INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (recording_id, source)
);
CREATE TABLE upload_task (
  recording_id TEXT PRIMARY KEY REFERENCES recording (id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK (state IN ('pending', 'uploading', 'processing', 'done', 'failed', 'cancelled')),
  progress REAL NOT NULL DEFAULT 0,
  remote_file_id TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  updated_at INTEGER NOT NULL
);
CREATE TABLE setting (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL
);
)sql";

// SQLite cannot change a CHECK constraint: the table is rebuilt, with foreign-key
// enforcement off so that dropping it does not cascade into tracks and uploads.
constexpr std::string_view v2 = R"sql(
CREATE TABLE recording_new (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL CHECK (mode IN ('mic', 'system', 'both', 'import')),
  status TEXT NOT NULL CHECK (status IN ('recording', 'recovering', 'finalizing', 'ready', 'failed')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  dir TEXT NOT NULL,
  mixed_path TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
INSERT INTO recording_new (id, title, mode, status, started_at, ended_at, duration_ms, dir, mixed_path, size_bytes, error)
  SELECT id, title, mode, status, started_at, ended_at, duration_ms, dir, mixed_path, size_bytes, error FROM recording;
DROP TABLE recording;
ALTER TABLE recording_new RENAME TO recording;
CREATE INDEX idx_recording_started ON recording (started_at DESC);
CREATE INDEX idx_recording_status ON recording (status);
)sql";

// The key is the pair, so two kinds may use the same id, and the upserts' ON CONFLICT (kind, id)
// depends on it. parent_id has no REFERENCES, so a child can be stored before its parent.
// AUTOINCREMENT keeps a seq from being reused after its row is deleted.
constexpr std::string_view v3 = R"sql(
CREATE TABLE replica (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  parent_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  payload TEXT NOT NULL DEFAULT '{}',
  body TEXT,
  remote_updated_at INTEGER,
  synced_at INTEGER NOT NULL,
  locally_deleted INTEGER NOT NULL DEFAULT 0 CHECK (locally_deleted IN (0, 1)),
  PRIMARY KEY (kind, id)
);
CREATE INDEX idx_replica_parent ON replica (kind, parent_id);
CREATE TABLE outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  target_id TEXT NOT NULL,
  op TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '{}',
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  next_attempt_at INTEGER NOT NULL
);
CREATE INDEX idx_outbox_target ON outbox (kind, target_id, seq);
)sql";

// The index lets entries be read by last access without sorting the table.
constexpr std::string_view v4 = R"sql(
CREATE TABLE audio_cache (
  file_id TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  last_access INTEGER NOT NULL
);
CREATE INDEX idx_audio_cache_access ON audio_cache (last_access);
)sql";

// Existing recordings get NULL here, so no rebuild is needed as in v2.
constexpr std::string_view v5 = R"sql(
ALTER TABLE recording ADD COLUMN owner TEXT;
CREATE INDEX idx_recording_owner ON recording (owner);
)sql";

// Plain text without a reference: SQLite does not check that the folder exists.
constexpr std::string_view v6 = R"sql(
ALTER TABLE recording ADD COLUMN folder_id TEXT;
)sql";

// The length is schema_version, so both have to grow together: an extra entry does not compile,
// but a missing one leaves an empty Migration at the end. The flag is set just for v2, which drops
// a table that others reference.
constexpr std::array<Migration, schema_version> all{{
    {1, v1, false},
    {2, v2, true},
    {3, v3, false},
    {4, v4, false},
    {5, v5, false},
    {6, v6, false},
}};

}  // namespace

std::span<const Migration> migrations() { return all; }

}  // namespace ostrel::store
