/*
 * Drives write_all in two ways: through a scripted callback that can take part of the bytes, take
 * none or fail with a chosen errno, and through real descriptors. ScriptedWriter logs its calls,
 * so a test can check how often it was called, which bytes arrived and at which offsets.
 */
#include "ostrel/base/io.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// A writer that plays back one answer per call (a count taken, or -errno), then
// takes everything; it records what reached it and the offsets it was asked for.
struct ScriptedWriter {
  std::vector<ssize_t> answers;
  std::string received{};
  std::vector<std::size_t> offsets{};
  std::size_t calls = 0;

  // The callback captures this, so the writer must outlive it; the test reads the recorded state
  // after write_all returns.
  io::WriteOnce fn() {
    return [this](const char* data, std::size_t size, std::size_t offset) -> ssize_t {
      offsets.push_back(offset);
      ssize_t n = calls < answers.size() ? answers[calls] : static_cast<ssize_t>(size);
      ++calls;
      if (n < 0) {
        // Fails as write(2) does, with errno set and -1 returned: -ENOSPC in the script becomes
        // errno ENOSPC.
        errno = static_cast<int>(-n);
        return -1;
      }
      // Takes no more than is offered: the fourth 3 of {3, 3, 3, 3} meets one remaining byte and
      // becomes 1.
      n = std::min<ssize_t>(n, static_cast<ssize_t>(size));
      received.append(data, static_cast<std::size_t>(n));
      return n;
    };
  }
};

TEST(WriteAll, TableOfWriters) {
  const std::string bytes = "0123456789";
  struct Case {
    const char* name;
    std::vector<ssize_t> answers;
    std::string error;  // empty: every byte arrives in order
    std::size_t calls;
  } cases[] = {
      {"whole at once", {}, "", 1},
      {"three at a time", {3, 3, 3, 3}, "", 4},
      {"interrupted, then whole", {-EINTR, -EINTR}, "", 3},
      {"takes nothing", {0}, "failed to write whole buffer: the write took 0 of 10 bytes", 1},
      {"some, then nothing", {4, 0}, "failed to write whole buffer: the write took 0 of 6 bytes", 2},
      {"disk full after a part", {7, -ENOSPC}, "No space left on device (os error 28)", 2},
      {"would block", {-EAGAIN}, "Resource temporarily unavailable (os error 11)", 1},
  };
  for (const auto& c : cases) {
    ScriptedWriter writer{c.answers};
    auto written = io::write_all(bytes, writer.fn());
    EXPECT_EQ(writer.calls, c.calls) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(written) << c.name << ": " << written.error().message;
      EXPECT_EQ(writer.received, bytes) << c.name;
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().message, c.error) << c.name;
      EXPECT_EQ(writer.received, bytes.substr(0, writer.received.size())) << c.name;
    }
  }
}

TEST(WriteAll, OffsetsFollowTheBytesTaken) {
  ScriptedWriter writer{{2, -EINTR, 5}};
  ASSERT_TRUE(io::write_all("abcdefghij", writer.fn()));
  // Takes 2, is interrupted at 2 and asked again there, takes 5 to reach 7, then the used-up
  // script takes the last 3.
  EXPECT_EQ(writer.offsets, (std::vector<std::size_t>{0, 2, 2, 7}));
}

TEST(WriteAll, RealDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(io::write_all(fds[1], "through a pipe"));
  char buf[32] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 14);
  EXPECT_STREQ(buf, "through a pipe");
  close(fds[0]);
  close(fds[1]);

  // On Linux this device opens normally and fails every write with ENOSPC, so the error here comes
  // from the kernel.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto refused = io::write_all(full, "x");
  close(full);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENOSPC);
}

}  // namespace
}  // namespace ostrel
