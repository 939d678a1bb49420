/*
 * Checks that recordings whose commit was reported survive the sudden death of the writing
 * process. A forked child writes recordings and sends their numbers through a pipe; the parent
 * waits for number 300, kills the child, reopens the file and looks for every row up to the last
 * number it read. SIGKILL ends the process, not the system, so a power loss is not covered.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace ostrel::store {
namespace {

using testing::TempDir;

// The child commits recordings in a loop and reports each commit's number on the pipe
// only after the commit returned.
[[noreturn]] void commit_forever(const std::filesystem::path& file, int report_fd) {
  auto store = Store::open(file);
  // _exit keeps the forked child from running the exit handlers it inherited from the test
  // program. Each step has its own code, which the parent prints if the child ends by itself.
  if (!store) _exit(2);
  for (std::uint32_t i = 0;; ++i) {
    std::string id = "rec-" + std::to_string(i);
    if (!(*store)->insert_recording_for({id, "t", "both", i, "/rec/" + id}, std::nullopt)) _exit(3);
    FinishRecording finish{
        i + 1,
        1000,
        "/rec/" + id + "/mixed.wav",
        4096,
        {{"mic", "/rec/" + id + "/mic.wav", 16000, i}, {"system", "/rec/" + id + "/system.wav", 16000, i}}};
    // A number stands for both writes, insert and finish. A kill between them leaves an unfinished
    // recording whose number was never sent, so the parent does not look for it.
    if (!(*store)->finish_recording(id, finish)) _exit(4);
    if (write(report_fd, &i, sizeof i) != sizeof i) _exit(5);
  }
}

TEST(CrashSafety, KilledWriterLeavesEveryCommittedRow) {
  TempDir dir;
  auto file = dir.path / "ostrel.db";
  // The store is a temporary, closed again before the fork; an SQLite connection must not be
  // carried into a child process.
  ASSERT_TRUE(Store::open(file));  // the schema exists before the child starts

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    commit_forever(file, fds[1]);
  }
  // With the parent's write end closed, a child that dies gives end of file, and the read below
  // breaks the loop instead of waiting for the deadline.
  close(fds[1]);

  std::int64_t last_committed = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (last_committed < 300 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    std::uint32_t n;
    if (read(fds[0], &n, sizeof n) != sizeof n) break;
    last_committed = n;
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  // A child that had already exited keeps its exit status despite the kill, and fails here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
  ASSERT_GE(last_committed, 300) << "the child committed too little before the deadline";

  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  for (std::int64_t i = 0; i <= last_committed; ++i) {
    auto r = (*store)->get_recording("rec-" + std::to_string(i));
    ASSERT_TRUE(r && *r) << i;
    EXPECT_EQ((*r)->status, RecordingStatus::Ready) << i;
    EXPECT_EQ((*r)->tracks.size(), 2u) << i;
  }
  auto lease = (*store)->conn();
  auto check = lease->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(check->text(0), "ok");
}

}  // namespace
}  // namespace ostrel::store
