// The process table read from the real /proc, with children started by the test.
#include "ostrel/meeting/process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/testing/loopback.hpp"

// POSIX leaves declaring this to the program; posix_spawn takes it below so that the children run
// with the test's own environment.
extern char** environ;

namespace {

using namespace ostrel;
namespace stdfs = std::filesystem;

// A copy of `sleep` under a chosen file name, running until the test ends.
struct Sleeper {
  pid_t pid = -1;
  Sleeper(const stdfs::path& program) {
    // posix_spawn wants writable argument strings, hence the local copies, which need to live only
    // until the call returns. The "30" is sleep's duration in seconds, so a child ends by itself
    // even if the destructor never runs.
    std::string p = program.string(), arg = "30";
    char* argv[] = {p.data(), arg.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // Killing alone would leave a zombie, which keeps its entry in /proc until the parent waits for
  // it; the wait makes the pid really gone when the scope ends.
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The child has exec'd when its kernel name is no longer ours.
void wait_for_exec(pid_t pid, const std::string& parent_name) {
  // Gives up after 200 rounds of 5 ms, about one second, without reporting anything; the caller's
  // own checks then fail.
  for (int i = 0; i < 200; ++i) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!name.empty() && name != parent_name) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Read from the same kernel file as the child's name, so that both are cut to the same 15 bytes
// and compare equal until the exec.
std::string own_comm() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ProcessTable, NamesParentsAndProgramFiles) {
  ostrel::testing::TempDir dir;
  const auto sleep = stdfs::path("/bin/sleep");
  // The kernel's short name would end at "teams-for-linux", so the full name expected below has to
  // come from elsewhere.
  stdfs::copy_file(stdfs::canonical(sleep), dir.path / "teams-for-linux-helper");  // 21 bytes
  stdfs::copy_file(stdfs::canonical(sleep), dir.path / "wemeet");
  // /proc/<pid>/stat puts the name in parentheses before the parent pid, so blanks and brackets
  // inside it would mislead a parser that stops at the first ")".
  stdfs::copy_file(stdfs::canonical(sleep), dir.path / "a (b) c");
  // The byte 0xff never occurs in valid UTF-8: the table's name is expected with U+FFFD in its
  // place, its program path with the raw byte.
  stdfs::copy_file(stdfs::canonical(sleep), dir.path / "zo\xffom");
  Sleeper longer(dir.path / "teams-for-linux-helper");
  Sleeper plain(dir.path / "wemeet");
  Sleeper odd(dir.path / "a (b) c");
  Sleeper invalid(dir.path / "zo\xffom");
  meeting::ProcessTable table;
  for (auto pid : {longer.pid, plain.pid, odd.pid, invalid.pid}) wait_for_exec(pid, own_comm());
  table.refresh();

  struct Case {
    pid_t pid;
    std::string name;
    std::string exe;
  };
  for (const auto& c :
       {Case{longer.pid, "teams-for-linux-helper", "teams-for-linux-helper"}, Case{plain.pid, "wemeet", "wemeet"},
        Case{odd.pid, "a (b) c", "a (b) c"}, Case{invalid.pid, "zo\uFFFDom", "zo\xffom"}}) {
    const auto* p = table.find(static_cast<std::uint32_t>(c.pid));
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->name, c.name);
    ASSERT_TRUE(p->exe) << c.name;
    EXPECT_EQ(p->exe->filename(), c.exe);
    EXPECT_EQ(p->parent, static_cast<std::uint32_t>(::getpid()));
  }
  const auto* self = table.find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe, stdfs::read_symlink("/proc/self/exe"));
  const auto* init = table.find(1);
  ASSERT_NE(init, nullptr);
  EXPECT_FALSE(init->parent);
}

TEST(ProcessTable, EndedProcessesAreDroppedAndProgramFilesReadOnce) {
  ostrel::testing::TempDir dir;
  stdfs::copy_file(stdfs::canonical("/bin/sleep"), dir.path / "zoom");
  std::uint32_t pid = 0;
  meeting::ProcessTable table;
  {
    Sleeper zoom(dir.path / "zoom");
    pid = static_cast<std::uint32_t>(zoom.pid);
    wait_for_exec(zoom.pid, own_comm());
    table.refresh();
    ASSERT_NE(table.find(pid), nullptr);
    // The program file goes away; the table keeps what it read the first time.
    stdfs::remove(dir.path / "zoom");
    // Linux now shows the link target with " (deleted)" appended, so reading it again would break
    // the equality below.
    table.refresh();
    ASSERT_NE(table.find(pid), nullptr);
    EXPECT_EQ(table.find(pid)->exe, dir.path / "zoom");
  }
  table.refresh();
  EXPECT_EQ(table.find(pid), nullptr);
}

TEST(ProcessTable, UnreadableProcFolderGivesAnEmptyTable) {
  meeting::ProcessTable table("/nonexistent-proc");
  table.refresh();
  EXPECT_TRUE(table.processes().empty());
}

}  // namespace
