/*
 * Runs Store::open on fresh, older, newer, write-protected and damaged files and checks what it
 * leaves behind: tables, user_version, kept rows, log lines or a refusal. Older files are made by
 * running the real migration scripts up to a version on a bare connection, which is closed before
 * the store opens the file. Results are read through the store where its answers matter, and
 * through separate connections where the content of the file matters. The remaining tests cover
 * cascading deletes, parent folders and the forms of an error.
 */
#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/store/schema.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/write_protect.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace ostrel::store {
namespace {

using testing::TempDir;

// Reads a list of names with a fresh connection of its own, as a second program would.
std::set<std::string> names(const std::filesystem::path& file, const char* type) {
  auto conn = sqlite::Connection::open(file, 1000);
  EXPECT_TRUE(conn);
  // SQLite keeps its own tables and the automatic indexes of primary keys under names that begin
  // with sqlite_; without the filter they would show up in the expected sets.
  auto stmt = conn->prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  stmt->bind(1, type);
  std::set<std::string> out;
  while (*stmt->step()) out.insert(stmt->text(0));
  return out;
}

std::int64_t scalar(sqlite::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  EXPECT_TRUE(*stmt->step());
  return stmt->int64(0);
}

// SQLite stores this number in the file header and gives it no meaning of its own; a file that
// never set it reads as 0.
std::int64_t user_version(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file, 1000);
  return scalar(*conn, "PRAGMA user_version");
}

// A file as an earlier release left it: migrations 1 to `version` and their version.
sqlite::Connection file_at_version(const std::filesystem::path& file, int version) {
  auto conn = sqlite::Connection::open(file, 1000);
  EXPECT_TRUE(conn);
  // The scripts run in the order of the list, so the list has to be ascending for a later script
  // to find the tables of an earlier one.
  for (const auto& m : migrations())
    if (m.version <= version) {
      EXPECT_TRUE(conn->exec(m.script)) << m.version;
    }
  EXPECT_TRUE(conn->run("PRAGMA user_version = " + std::to_string(version)));
  // The connection sits inside a result object, so it is not moved on return unless asked for.
  return std::move(*conn);
}

TEST(Schema, FreshFileGetsEveryTableAndIndexAtVersionSix) {
  TempDir t;
  auto file = t.path / "ostrel.db";
  {
    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error().message();
    // Foreign keys are switched on per connection, so this has to be read on a connection of the
    // store. The journal mode, in contrast, is kept in the file once it is WAL.
    auto lease = (*store)->conn();
    EXPECT_EQ(scalar(*lease, "PRAGMA foreign_keys"), 1);
    auto mode = lease->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(mode->text(0), "wal");
  }
  EXPECT_EQ(names(file, "table"), (std::set<std::string>{"audio_cache", "outbox", "recording", "recording_track",
                                                         "replica", "setting", "upload_task"}));
  EXPECT_EQ(names(file, "index"),
            (std::set<std::string>{"idx_audio_cache_access", "idx_outbox_target", "idx_recording_owner",
                                   "idx_recording_started", "idx_recording_status", "idx_replica_parent"}));
  // Raise this together with the table and index sets above when a migration is added; the upgrade
  // tests below expect the same number.
  EXPECT_EQ(user_version(file), 6);

  // Opening again runs no migration: a table the migrations would refuse to create
  // twice is simply there.
  auto again = Store::open(file);
  ASSERT_TRUE(again) << again.error().message();
}

TEST(Schema, OldFilesUpgradeKeepingTheirRows) {
  // Version 3 already has the outbox table and version 1 does not, so the two starts differ in
  // what can be inserted and kept.
  for (int from : {1, 3}) {
    SCOPED_TRACE(from);
    TempDir t;
    auto file = t.path / "ostrel.db";
    {
      auto conn = file_at_version(file, from);
      // The rows name neither an owner nor a folder. After the upgrade both have to read as
      // absent, which the checks of folder_id and list_recordings_for confirm.
      ASSERT_TRUE(conn.exec(R"(
        INSERT INTO recording (id, title, mode, status, started_at, dir) VALUES ('r1', 'old', 'both', 'ready', 5, '/d');
        INSERT INTO recording_track (recording_id, source, path) VALUES ('r1', 'mic', '/d/mic.wav');
        INSERT INTO upload_task (recording_id, state, updated_at) VALUES ('r1', 'done', 7);
        INSERT INTO setting (key, value_json) VALUES ('app.close-to-tray', 'false');
      )"));
      if (from >= 3) {
        ASSERT_TRUE(
            conn.exec("INSERT INTO outbox (kind, target_id, op, created_at, next_attempt_at) "
                      "VALUES ('note', 'n1', 'rename', 1, 1)"));
      }
    }
    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(user_version(file), 6);

    auto r = (*store)->get_recording("r1");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->title, "old");
    EXPECT_EQ((*r)->tracks.size(), 1u);
    EXPECT_FALSE((*r)->folder_id);
    auto owned = (*store)->list_recordings_for(std::nullopt);  // owner NULL after the upgrade
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->size(), 1u);
    auto uploads = (*store)->list_uploads();
    ASSERT_TRUE(uploads);
    ASSERT_EQ(uploads->size(), 1u);
    EXPECT_EQ((*uploads)[0].state, UploadState::Done);
    EXPECT_EQ(*(*store)->get_setting<bool>("app.close-to-tray"), std::optional<bool>(false));
    auto lease = (*store)->conn();
    // From version 1 the outbox is created empty by the upgrade; from version 3 its one row has to
    // survive.
    EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM outbox"), from >= 3 ? 1 : 0);
    // Leaves out the title and uses the mode 'import', neither of which the first insert tried, to
    // show that the upgraded table takes such a row.
    EXPECT_TRUE(
        lease->run("INSERT INTO recording (id, mode, status, started_at, dir) "
                   "VALUES ('r2', 'import', 'ready', 6, '/e')"));
  }
}

// The log of one test, in its own file.
class LogCapture {
 public:
  // The log is set up for the whole process, so create this before the Store::open whose lines are
  // wanted, and after the TempDir that holds the file. Destruction then runs in reverse, and the
  // log is turned away from the file before the folder is removed.
  explicit LogCapture(const std::filesystem::path& file) : file_(file) {
    log::Config c;
    c.to_stdout = false;
    c.file = file;
    EXPECT_TRUE(log::init(c));
  }
  // Leaves the process with a log that has neither file nor console, so later tests do not write
  // into this test's file.
  ~LogCapture() {
    log::Config quiet;
    quiet.to_stdout = false;
    EXPECT_TRUE(log::init(quiet));
  }
  // Reads the file anew on each call. A log file that does not exist gives an empty text, just as
  // one without lines does.
  std::string text() const { return fs::read_file(file_).value_or(""); }

 private:
  std::filesystem::path file_;
};

TEST(Schema, MigrationTwoRemovesRowsThatReferenceNoRecording) {
  TempDir t;
  auto file = t.path / "ostrel.db";
  {
    // Version 1 kept no foreign keys on its own connections, so such rows exist.
    auto conn = file_at_version(file, 1);
    // The rows of 'gone' can be inserted only while this connection does not enforce foreign keys.
    // Two tracks and one task lack their recording, which gives the 2 and the 1 expected in the
    // log.
    ASSERT_TRUE(conn.exec(R"(
      INSERT INTO recording (id, title, mode, status, started_at, dir) VALUES ('r1', 'kept', 'mic', 'ready', 5, '/d');
      INSERT INTO recording_track (recording_id, source, path) VALUES ('r1', 'mic', '/d/mic.wav');
      INSERT INTO upload_task (recording_id, state, updated_at) VALUES ('r1', 'pending', 7);
      INSERT INTO recording_track (recording_id, source, path) VALUES ('gone', 'mic', '/g/mic.wav');
      INSERT INTO recording_track (recording_id, source, path) VALUES ('gone', 'system', '/g/system.wav');
      INSERT INTO upload_task (recording_id, state, updated_at) VALUES ('gone', 'failed', 8);
    )"));
  }
  // Starts after the file is prepared, so the log holds the lines of the upgrade and not those of
  // the setup.
  LogCapture log(t.path / "Ostrel.log");
  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(user_version(file), 6);
  auto r1 = (*store)->get_recording("r1");
  ASSERT_TRUE(r1 && *r1);
  ASSERT_EQ((*r1)->tracks.size(), 1u);
  EXPECT_EQ((*r1)->tracks[0].path, "/d/mic.wav");
  auto lease = (*store)->conn();
  // Counts the whole table, since a row left behind for 'gone' would not show up in a read of r1.
  EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM recording_track"), 1);
  EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM upload_task WHERE recording_id = 'r1'"), 1);
  EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM upload_task"), 1);
  auto text = log.text();
  // The line break belongs to the searched text: without it a count of 2 would also match 20 or
  // 21.
  EXPECT_NE(text.find("[ostrel_store][WARN] migration 2: removed rows of recording_track whose recording does not "
                      "exist: 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ostrel_store][WARN] migration 2: removed rows of upload_task whose recording does not exist: "
                      "1\n"),
            std::string::npos)
      << text;
}

TEST(Schema, UpgradeWithoutOrphansLogsNothing) {
  TempDir t;
  auto file = t.path / "ostrel.db";
  // The returned connection is a temporary and closes at the end of this statement, before the
  // store opens the file.
  file_at_version(file, 1);
  LogCapture log(t.path / "Ostrel.log");
  ASSERT_TRUE(Store::open(file));
  // Compares the whole log, so a line on any other subject fails the test too.
  EXPECT_EQ(log.text(), "");
}

// The file is already at the newest version and needs no migration, yet the open has to fail at
// once and not at the first later write.
TEST(Schema, WriteProtectedFileIsRefusedInEitherJournalMode) {
  for (const char* mode : {"wal", "delete"}) {
    SCOPED_TRACE(mode);
    TempDir t;
    auto file = t.path / "ostrel.db";
    {
      auto store = Store::open(file);
      ASSERT_TRUE(store);
      ASSERT_TRUE((*store)->set_setting_text("app.close-to-tray", "false"));
      auto lease = (*store)->conn();
      // Switching from WAL to delete needs the file to itself, so it happens while this store is
      // the one that has it open. The choice is kept in the file and meets the next open.
      ASSERT_TRUE(lease->run(std::string("PRAGMA journal_mode = ") + mode));
    }
    // Taken after the store is closed, because closing the last WAL connection moves its changes
    // into the main file.
    auto before = fs::read_file(file);
    ASSERT_TRUE(before);
    ostrel::testing::WriteProtected locked(file);
    // Where the protection cannot be applied the test is skipped with the reason, since an open
    // that succeeds would prove nothing.
    if (!locked.failure().empty()) GTEST_SKIP() << locked.failure();

    auto store = Store::open(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreError::Kind::Db);
    EXPECT_EQ(store.error().message(), "数据库错误:attempt to write a readonly database");
    EXPECT_EQ(*fs::read_file(file), *before);
  }
}

TEST(Schema, NewerFileIsRefusedAndLeftByteForByte) {
  TempDir t;
  auto file = t.path / "ostrel.db";
  {
    auto conn = file_at_version(file, 6);
    // One above the newest known version, 6, while the tables themselves are those of version 6.
    // The number alone has to cause the refusal.
    ASSERT_TRUE(conn.run("PRAGMA user_version = 7"));
  }
  auto before = fs::read_file(file);
  ASSERT_TRUE(before);

  auto store = Store::open(file);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::Migration);
  EXPECT_EQ(store.error().code(), "store.migration");
  EXPECT_EQ(*fs::read_file(file), *before);
  // A -wal file would show that the open had started to work on the database before it turned it
  // down.
  EXPECT_FALSE(std::filesystem::exists(t.path / "ostrel.db-wal"));
}

// A database whose settings fill many pages, then closed.
void file_with_settings(const std::filesystem::path& file) {
  // 400 values of 202 bytes are 80,800 bytes, about 20 pages, so the file reaches well beyond the
  // offset that the damage test overwrites.
  auto store = Store::open(file);
  ASSERT_TRUE(store);
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE((*store)->set_setting_text("ui.key-" + std::to_string(i), "\"" + std::string(200, 'v') + "\""));
}

TEST(Schema, DamagedFileIsMovedAsideAndANewOneMade) {
  // The two cases are noticed at different moments: a bad header when the file is opened, a bad
  // page of settings by the full check. From there on the outcome has to be the same.
  struct Case {
    const char* name;
    std::streamoff at;  // where garbage overwrites one page of 4096 bytes
  } cases[] = {{"a page of the settings", 6 * 4096}, {"the header", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const auto file = t.path / "ostrel.db";
    file_with_settings(file);
    {
      // The block closes the stream, which writes out the garbage before the file is read back for
      // the comparison.
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(c.at);
      const std::string garbage(4096, 'Z');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto damaged = fs::read_file(file);
    ASSERT_TRUE(damaged);

    LogCapture log(t.path / "Ostrel.log");
    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error().message();
    // Needed for the settings page, which the open does not read. After a bad header the call
    // finds the set-aside already done, so both cases can share the checks below.
    ASSERT_TRUE((*store)->check_integrity());
    const auto& aside = (*store)->set_aside();
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->file, "ostrel.db");
    EXPECT_EQ(aside->moved_to.parent_path(), t.path);
    EXPECT_TRUE(aside->moved_to.filename().string().starts_with("ostrel.db.damaged-")) << aside->moved_to;
    EXPECT_FALSE(aside->damage.empty());
    EXPECT_EQ(fs::read_file(aside->moved_to).value_or(""), *damaged) << "the damaged file is kept as it was";
    ASSERT_TRUE((*store)->set_setting_text("ui.after", "1"));
    EXPECT_NE(log.text().find("[ERROR] 数据库 " + file.string() + " 已损坏"), std::string::npos) << log.text();

    post_set_aside_notice(**store, *aside);
    // The three stars unwrap the open result, the read result and the optional inside it, in
    // reverse order of reading; the notice is plain JSON text in an ordinary setting.
    auto notice = json::parse_strict(**(*store)->get_setting_text(kSetAsideNoticeKey));
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["file"], "ostrel.db");
    EXPECT_EQ((*notice)["movedTo"], aside->moved_to.string());
    EXPECT_EQ((*notice)["at"], aside->at_ms);
    // Acts on the shared_ptr inside the result and so closes the store. The next open then has to
    // find ui.after in the file.
    store->reset();

    auto again = Store::open(file);
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->set_aside()) << "the new file is sound";
    EXPECT_EQ(*(*again)->get_setting_text("ui.after"), std::optional<std::string>("1"));
  }
}

TEST(Schema, SoundFileIsNotSetAside) {
  TempDir t;
  const auto file = t.path / "ostrel.db";
  file_with_settings(file);
  auto store = Store::open(file);
  ASSERT_TRUE(store);
  auto checked = (*store)->check_integrity();
  ASSERT_TRUE(checked);
  // A clean check is a success that holds no value, which differs from a check that failed to run.
  EXPECT_FALSE(*checked);
  EXPECT_FALSE((*store)->set_aside());
  // Looks for a copy by name as well, in case one was made without being reported.
  for (const auto& entry : std::filesystem::directory_iterator(t.path))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

TEST(Schema, FailedMigrationLeavesTheEarlierVersion) {
  TempDir t;
  auto file = t.path / "ostrel.db";
  {
    // The upgrade starts at 2, so one migration succeeds before the next one fails.
    auto conn = file_at_version(file, 2);
    // Makes migration 4 fail on its CREATE TABLE, after migration 3 already ran.
    ASSERT_TRUE(conn.run("CREATE TABLE audio_cache (x)"));
  }
  auto store = Store::open(file);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::Migration);
  EXPECT_NE(store.error().detail.find("migration 4"), std::string::npos) << store.error().detail;
  // Version 2 and not 3: the migration that succeeded is undone together with the one that failed.
  EXPECT_EQ(user_version(file), 2);
  EXPECT_FALSE(names(file, "table").contains("replica"));
}

// SQLite obeys ON DELETE CASCADE only on connections with foreign keys on, so this also depends on
// how the store sets up its connections.
TEST(Schema, DeletingARecordingCascadesToTracksAndUploads) {
  TempDir t;
  auto store = Store::open(t.path / "ostrel.db");
  ASSERT_TRUE(store);
  auto& s = **store;
  ASSERT_TRUE(s.insert_recording_for({"r1", "t", "mic", 1, "/d"}, std::nullopt));
  ASSERT_TRUE(s.finish_recording("r1", {2, 1, "/d/mic.wav", 10, {{"mic", "/d/mic.wav", 16000, 160}}}));
  ASSERT_TRUE(s.enqueue_upload("r1", 3));
  ASSERT_TRUE(s.delete_recording("r1"));
  // r1 is the one recording in the file, so counting whole tables is enough to find a row left
  // behind.
  auto lease = s.conn();
  EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM recording_track"), 0);
  EXPECT_EQ(scalar(*lease, "SELECT count(*) FROM upload_task"), 0);
}

TEST(Schema, OpenCreatesParentFoldersAndFailsWhenOneIsAFile) {
  TempDir t;
  // Neither users nor alice exists yet; the open has to create both levels.
  auto nested = t.path / "users" / "alice" / "replica.db";
  ASSERT_TRUE(Store::open(nested));
  EXPECT_TRUE(std::filesystem::exists(nested));

  // A plain file cannot hold a folder, so creating the parent has to fail. The failure comes back
  // as a store error and not as an exception.
  std::ofstream(t.path / "plain") << "x";
  auto blocked = Store::open(t.path / "plain" / "replica.db");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StoreError::Kind::Db);
  // Compares just the start, because the rest is the system's own wording and differs between
  // platforms.
  EXPECT_TRUE(blocked.error().message().starts_with("数据库错误:")) << blocked.error().message();
}

TEST(StoreErrorForm, CodesTextsAndCommandErrors) {
  struct Case {
    StoreError error;
    const char* code;
    const char* message;
    const char* debug;
  };
  // Each kind has a code for programs, a message for the user and a debug text; the detail given
  // to the factory appears in the last two but not in the code.
  const Case cases[] = {
      {StoreError::db("disk I/O error"), "store.db", "数据库错误:disk I/O error", "Db(disk I/O error)"},
      {StoreError::migration("bad"), "store.migration", "迁移失败:bad", "Migration(bad)"},
      {StoreError::json("eof"), "store.json", "JSON 编解码失败:eof", "Json(eof)"},
      {StoreError::not_found("abc"), "store.not_found", "找不到记录:abc", "NotFound(abc)"},
  };
  for (const auto& c : cases) {
    CommandError ce = c.error.to_command_error();
    EXPECT_EQ(ce.code, c.code);
    EXPECT_EQ(ce.message, c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace ostrel::store
