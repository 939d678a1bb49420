// A user's full-text index of titles and bodies, kept in one folder. Writes collect
// in the writer until `commit`; searches see only what was last committed, and run
// in parallel with writes and with each other.
#pragma once

#include "ostrel/search/doc.hpp"
#include "ostrel/search/error.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

class IndexSearcher {
 public:
  // Opens the index in `folder`, creating the folder and an empty index as needed.
  // An existing index is used as found.
  static SearchResult<std::unique_ptr<IndexSearcher>> open(const std::filesystem::path& folder);
  ~IndexSearcher();
  IndexSearcher(const IndexSearcher&) = delete;
  IndexSearcher& operator=(const IndexSearcher&) = delete;

  // True when the index has to be filled from the data it indexes before it answers
  // rightly: `open` found no index and made an empty one, or found one whose grams an
  // earlier tokenizer cut. A `clear` followed by a commit makes it current.
  bool needs_rebuild() const { return needs_rebuild_; }

  // The writer, held until the object goes out of scope, for work that no other
  // write may interleave with (a rebuild must not let another caller's commit
  // publish its half-filled state).
  class Writer {
   public:
    // For each document: replace whatever is stored under its kind and id (a document
    // stored with the same title and body stays as it is). A failure returns; what the
    // list changed before it stays pending.
    SearchResult<void> upsert(std::span<const Doc> docs);
    // Documents that are not there are no error.
    SearchResult<void> remove(std::string_view kind, std::span<const std::string> ids);
    SearchResult<void> remove(std::string_view kind, std::string_view id);
    SearchResult<void> clear();
    // Publishes everything pending to searches.
    SearchResult<void> commit();
    // Drops everything pending, so that no later commit publishes it.
    void discard();

   private:
    friend class IndexSearcher;
    struct Impl;
    Writer(Impl& impl, std::unique_lock<std::timed_mutex> lock) : impl_(&impl), lock_(std::move(lock)) {}
    Impl* impl_;
    std::unique_lock<std::timed_mutex> lock_;
  };
  // Waits for the writer; fails when another holder keeps it too long.
  SearchResult<Writer> writer();

  // One-call forms that each take the writer for their own duration.
  SearchResult<void> upsert(std::span<const Doc> docs);
  SearchResult<void> remove(std::string_view kind, std::string_view id);
  SearchResult<void> clear();
  SearchResult<void> commit();

  // The best `limit` documents holding every query term in their title or body,
  // best first; ties keep index order.
  SearchResult<std::vector<Hit>> search(std::string_view query, std::size_t limit) const;

 private:
  struct Readers;
  IndexSearcher(std::unique_ptr<Writer::Impl> writer, std::unique_ptr<Readers> readers, bool needs_rebuild);

  std::unique_ptr<Writer::Impl> writer_;
  std::timed_mutex writer_mutex_;
  std::unique_ptr<Readers> readers_;
  const bool needs_rebuild_;
};

}  // namespace ostrel::search
