// Rows of every command with a large answer, with what tends to break a serialiser:
// titles in several scripts and with escapes, bytes that are not UTF-8, absent values,
// the ends of the integer ranges, fractions, and empty lists.
#pragma once

#include "ostrel/search/doc.hpp"
#include "ostrel/store/outbox.hpp"
#include "ostrel/store/recording.hpp"
#include "ostrel/store/replica.hpp"
#include "ostrel/store/upload.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::app::answer_rows {

using I64 = std::numeric_limits<std::int64_t>;
using U64 = std::numeric_limits<std::uint64_t>;
using U32 = std::numeric_limits<std::uint32_t>;

// Texts a title may hold.
inline const std::vector<std::string> titles{
    "会议纪要 2026-12-17",
    "😀 emoji and 𝄞 outside the BMP",
    "e\xCC\x81 combining, \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D right to left",
    "quote \" backslash \\ slash / tab \t newline \n return \r",
    std::string("nul \0 bell \x07 unit \x1F del \x7F", 25),
    "line separator \xE2\x80\xA8 paragraph \xE2\x80\xA9",
    "bad \xFF byte, cut \xE4\xBD end",
    "cut at the end \xE4\xBD",
    "",
};

// One row per title, the other fields chosen by the index so that extremes and absent values fall
// on different rows. answers.golden holds the text these rows give, so a changed value, title or
// row order changes the expected answer too.
inline std::vector<store::Recording> recordings() {
  std::vector<store::Recording> rows;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    store::Recording r;
    r.id = "rec-" + std::to_string(i);
    r.title = titles[i];
    r.mode = i % 2 ? "both" : "import";
    r.status = static_cast<store::RecordingStatus>(i % 5);
    r.started_at = i == 0 ? I64::max() : i == 1 ? I64::min() : static_cast<std::int64_t>(1'765'000'000'000 + i);
    // Rows 0, 3 and 6 have no end. Halving cannot overflow, even for row 1, which starts at the
    // lowest value.
    if (i % 3 != 0) r.ended_at = r.started_at / 2;
    r.duration_ms = i == 2 ? U64::max() : i * 1000;
    // The path carries the title's raw bytes. In row 7 the cut sequence ends this path but stands
    // mid-text in the paths built from it.
    r.dir = "/data/recordings/" + titles[i];
    if (i % 2) r.mixed_path = r.dir + "/upload.mp3";
    r.size_bytes = i == 3 ? U64::max() : 0;
    if (i == 4) r.error = titles[i];
    if (i % 4 == 1) {
      r.tracks.push_back({"mic", r.dir + "/mic.wav", 16000, U64::max()});
      r.tracks.push_back({"system", r.dir + "/system.wav", U32::max(), 0});
    }
    // Rows 2, 5 and 8; the title of row 8 is empty, which makes a folder id that is present but
    // empty, unlike an absent one.
    if (i % 3 == 2) r.folder_id = titles[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

inline std::vector<store::UploadTask> uploads() {
  // Read by title index, so it needs at least as many entries as there are titles. 2.5e-310 is
  // subnormal, and 0.9999999999999999 turns into 1 if written with 15 digits.
  const double progress[] = {0.0, 1.0, 0.1, 0.5, 1e-7, 0.333333333333333, 0.9999999999999999, 2.5e-310, 0.75};
  std::vector<store::UploadTask> rows;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    store::UploadTask t;
    t.recording_id = "rec-" + std::to_string(i);
    t.state = static_cast<store::UploadState>(i % 6);
    t.progress = progress[i];
    if (i % 2) t.remote_file_id = titles[i];
    t.attempts = i == 0 ? U32::max() : static_cast<std::uint32_t>(i);
    if (i % 3 == 1) t.last_error = titles[i];
    t.updated_at = i == 1 ? I64::min() : i == 2 ? I64::max() : -static_cast<std::int64_t>(i);
    rows.push_back(std::move(t));
  }
  return rows;
}

// Four shapes in turn: null, a nested object, a string, an empty array. The object's keys are not
// in alphabetical order, so a change in how keys are ordered shows.
inline json::Value payload(std::size_t i) {
  switch (i % 4) {
    case 0: return nullptr;
    case 1: return json::Value::parse(R"({"z":1,"a":[true,false,null,-0.0,1e300],"标题":"值","nested":{"e":[]}})");
    // Modulo 6 keeps to the titles that are valid UTF-8: index 6 gives title 0, not the one with a
    // bad byte.
    case 2: return json::Value(titles[i % 6]);
    default: return json::Value::array();
  }
}

inline std::vector<store::ReplicaEntry> replica() {
  std::vector<store::ReplicaEntry> rows;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    store::ReplicaEntry e;
    e.item.kind = i % 2 ? "note" : "folder";
    e.item.id = "item-" + std::to_string(i);
    if (i % 3) e.item.parent_id = titles[i];
    e.item.title = titles[i];
    e.item.payload = payload(i);
    if (i % 2) e.item.remote_updated_at = i == 1 ? I64::max() : I64::min();
    if (i % 3 == 2) e.body = titles[i];
    // Runs from -4 to 4, so both signs and zero occur.
    e.synced_at = static_cast<std::int64_t>(i) - 4;
    e.locally_deleted = i % 4 == 3;
    rows.push_back(std::move(e));
  }
  return rows;
}

inline std::vector<store::OutboxItem> outbox() {
  std::vector<store::OutboxItem> rows;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    store::OutboxItem o;
    o.seq = i == 0 ? I64::max() : static_cast<std::int64_t>(i);
    o.kind = "note";
    o.target_id = titles[i];
    o.op = i % 2 ? "update" : "delete";
    // Shifted by one against the replica rows, so the same title meets another shape: row 0 gets
    // the object instead of null.
    o.payload = payload(i + 1);
    o.state = i % 2 ? store::OutboxState::Failed : store::OutboxState::Pending;
    o.attempts = i == 1 ? U32::max() : 0;
    if (i % 2) o.last_error = titles[i];
    o.created_at = I64::min() + static_cast<std::int64_t>(i);
    // Widened before multiplying: row 8 gives 8000000056, past 32 bits.
    o.next_attempt_at = static_cast<std::int64_t>(i) * 1'000'000'007;
    rows.push_back(std::move(o));
  }
  return rows;
}

inline std::vector<search::Hit> hits() {
  // One score per title. 0.1f widened to a double is 0.10000000149011612, so the text shows which
  // width was written.
  const float scores[] = {0.1f, 0.0f, -3.25f, 1e-20f, 123456.789f, 1.0f, 7e30f, -0.0f, 0.3f};
  std::vector<search::Hit> rows;
  // The snippet borrows the title three rows on, wrapping at the end: row 4 puts the cut sequence
  // right before the closing ellipsis, itself a multi-byte character, and row 6 takes title 0.
  for (std::size_t i = 0; i < titles.size(); ++i)
    rows.push_back({i % 2 ? "note" : "folder", "hit-" + std::to_string(i), titles[i],
                    "…" + titles[(i + 3) % titles.size()] + "…", scores[i]});
  return rows;
}

}  // namespace ostrel::app::answer_rows
