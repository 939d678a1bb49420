/*
 * Fills a database, writes garbage over one of its pages and checks which rows the store carries
 * into the replacement file. The order matters: fill closes its store on return, the closed file
 * is then damaged, and a second Store::open has to cope with it. Damage to a page of rows comes to
 * light in check_integrity, damage to page 1 already in the open; either way the report is read
 * from set_aside(). The last test replaces the damage by a file of zero bytes, where age and
 * neighbours decide.
 */
#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>

namespace ostrel::store {
namespace {

using testing::TempDir;

// Each title is a little over 300 bytes, so 200 rows take about 62,000 bytes or some 15 pages,
// well above the three leaves that middle_leaf asks for.
constexpr int kRecordings = 200;
// Has to equal the page size of the file. With another value overwrite_page would hit parts of two
// pages, and the count of lost rows would no longer be the cell count of one page.
constexpr std::int64_t kPageBytes = 4096;

// Padding gives ids of one length, such as rec-0007, and lets the test get the number back with
// substr(4).
std::string id_of(int i) { return fmt::format("rec-{:04}", i); }
// Long enough that the recordings fill many pages.
std::string title_of(int i) { return fmt::format("title {} {}", i, std::string(300, 't')); }

// A library as a user has one: recordings with tracks and upload tasks, and settings.
void fill(const std::filesystem::path& file) {
  // An ASSERT in this helper leaves only fill, not the test that called it.
  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  for (int i = 0; i < kRecordings; ++i) {
    const std::string id = id_of(i);
    ASSERT_TRUE((*store)->insert_recording_for({id, title_of(i), "mic", 1000 + i, "/r/" + id}, std::nullopt));
    ASSERT_TRUE((*store)->finish_recording(
        id, {2000 + i, 60'000, "/r/" + id + "/mic.wav", 1920044, {{"mic", "/r/" + id + "/mic.wav", 16000, 960000}}}));
    ASSERT_TRUE((*store)->enqueue_upload(id, 3000 + i));
  }
  // A second table that the damage does not touch, to show that its rows are reported as complete.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE((*store)->set_setting_text("ui.key-" + std::to_string(i), "true"));
}

struct Page {
  std::int64_t number = 0;
  std::int64_t cells = 0;
};

// A leaf page of the table in the middle of the file, as SQLite's page statistics
// give it.
Page middle_leaf(const std::filesystem::path& file, std::string_view table) {
  auto conn = sqlite::Connection::open(file, 1000);
  EXPECT_TRUE(conn);
  // On a leaf page of a table one cell is one row, so ncell is the number of rows that are lost
  // with the page.
  auto stmt = conn->prepare("SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno");
  EXPECT_TRUE(stmt) << stmt.error().message;
  stmt->bind(1, table);
  std::vector<Page> leaves;
  while (*stmt->step()) leaves.push_back({stmt->int64(0), stmt->int64(1)});
  // With three leaves or more, index size / 2 has a leaf on both sides in file order: of 3 leaves
  // it takes index 1.
  EXPECT_GE(leaves.size(), 3u);
  return leaves.at(leaves.size() / 2);
}

void overwrite_page(const std::filesystem::path& file, std::int64_t page) {
  // Opening with in and out together keeps the content; out alone would cut the file to zero
  // bytes.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // SQLite numbers pages from 1, so page 1 starts at offset 0 and page 5 at 16384.
  f.seekp((page - 1) * kPageBytes);
  const std::string garbage(kPageBytes, 'Z');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

const SalvagedTable& table_in(const SetAside& aside, std::string_view name) {
  // Returned when the name is missing, so the caller's further checks fail normally instead of
  // reading an invalid reference.
  static const SalvagedTable none;
  for (const auto& t : aside.salvaged)
    if (t.table == name) return t;
  ADD_FAILURE() << "no entry for " << name;
  return none;
}

TEST(Salvage, RowsAroundADamagedPageAreCarriedIntoTheNewFile) {
  TempDir t;
  const auto file = t.path / "ostrel.db";
  fill(file);
  // Must run before the overwrite, because the statistics are read from the page itself.
  const Page damaged_page = middle_leaf(file, "recording");
  overwrite_page(file, damaged_page.number);
  const auto damaged = fs::read_file(file);
  ASSERT_TRUE(damaged);

  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_FALSE((*store)->set_aside()) << "the open reads only the header and the schema";
  auto checked = (*store)->check_integrity();
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_TRUE(*checked) << "the full check finds the page";
  // The second call reports nothing although the first found damage; set_aside() still holds the
  // result.
  EXPECT_FALSE(*(*store)->check_integrity()) << "one check per open";
  const auto& aside = (*store)->set_aside();
  ASSERT_TRUE(aside);
  EXPECT_EQ(aside->moved_to, (*checked)->moved_to);
  EXPECT_EQ(fs::read_file(aside->moved_to).value_or(""), *damaged) << "the damaged file is kept as it was";

  auto listed = (*store)->list_recordings();
  ASSERT_TRUE(listed);
  // If the damaged page held 12 rows, 188 recordings have to come back.
  EXPECT_EQ(static_cast<std::int64_t>(listed->size()), kRecordings - damaged_page.cells)
      << "every row that is not on the damaged page comes back";
  std::set<std::string> back;
  for (const auto& r : *listed) {
    back.insert(r.id);
    const int i = std::stoi(r.id.substr(4));
    EXPECT_EQ(r.title, title_of(i));
    EXPECT_EQ(r.status, RecordingStatus::Ready);
    ASSERT_EQ(r.tracks.size(), 1u);
    EXPECT_EQ(r.tracks[0].samples, 960000u);
  }
  EXPECT_TRUE(back.contains(id_of(0)));
  EXPECT_TRUE(back.contains(id_of(kRecordings - 1))) << "rows after the damaged page are read too";

  auto uploads = (*store)->list_uploads();
  ASSERT_TRUE(uploads);
  // A task may sit on an intact page while its recording was on the damaged one. Such a task is
  // dropped, so the two counts agree.
  EXPECT_EQ(uploads->size(), listed->size()) << "no upload task is left without its recording";
  EXPECT_EQ(*(*store)->get_setting_text("ui.key-49"), std::optional<std::string>("true"));

  EXPECT_EQ(table_in(*aside, "recording").rows, kRecordings - damaged_page.cells);
  EXPECT_FALSE(table_in(*aside, "recording").complete);
  EXPECT_FALSE(table_in(*aside, "upload_task").complete) << "the tasks of the lost rows are not saved";
  EXPECT_EQ(table_in(*aside, "setting").rows, 50);
  EXPECT_TRUE(table_in(*aside, "setting").complete);

  post_set_aside_notice(**store, *aside, 3);
  auto notice = (*store)->get_setting<json::Value>(kSetAsideNoticeKey);
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((**notice)["saved"]["recording"], kRecordings - damaged_page.cells);
  EXPECT_EQ((**notice)["saved"]["setting"], 50);
  // The setting table is absent from this list because it was saved completely.
  EXPECT_EQ((**notice)["incomplete"], json::Value({"recording", "recording_track", "upload_task"}));
  EXPECT_EQ((**notice)["adopted"], 3);
}

TEST(Salvage, AFileThatIsNoDatabaseGivesNothingAndSaysSo) {
  TempDir t;
  const auto file = t.path / "ostrel.db";
  fill(file);
  // Page 1 holds the header and the root of the schema. Without it no table can be found, and the
  // open itself notices the damage, so no check_integrity is called here.
  overwrite_page(file, 1);

  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  const auto& aside = (*store)->set_aside();
  ASSERT_TRUE(aside);
  for (const auto& table : aside->salvaged) {
    EXPECT_EQ(table.rows, 0) << table.table;
    EXPECT_FALSE(table.complete) << table.table;
  }
  EXPECT_TRUE((*store)->list_recordings()->empty());
}

// SQLite takes a file of zero bytes for a valid new database, so the emptiness alone is no sign of
// damage. The cases vary the two hints one at a time.
TEST(Salvage, AnEmptyFileWhereADatabaseWasIsSetAside) {
  struct Case {
    const char* name;
    bool beside_other_files;
    bool old;
    bool set_aside;
  } cases[] = {
      {"beside the recordings", true, false, true},
      {"written long ago", false, true, true},
      {"just created, alone", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const auto file = t.path / "ostrel.db";
    std::ofstream(file).close();
    // One folder beside the file is enough, even though the file was written just now.
    if (c.beside_other_files) std::filesystem::create_directories(t.path / "recordings" / "rec-1");
    if (c.old)
      std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));

    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ((*store)->set_aside().has_value(), c.set_aside);
    // Nothing was set aside in this case, so the reads of moved_to below would have no value to
    // look at.
    if (!c.set_aside) continue;
    EXPECT_EQ(std::filesystem::file_size((*store)->set_aside()->moved_to), 0u);
    auto checked = (*store)->check_integrity();
    ASSERT_TRUE(checked && *checked) << "the later check hands the open's set-aside on";
    EXPECT_EQ((*checked)->moved_to, (*store)->set_aside()->moved_to);
    EXPECT_GT(std::filesystem::file_size(file), 0u) << "a new database is in its place";
  }
}

}  // namespace
}  // namespace ostrel::store
