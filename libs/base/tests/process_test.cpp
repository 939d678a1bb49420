#include "ostrel/base/process.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testing::TempDir;

// A /bin/sh stub written by the test.
stdfs::path stub(const stdfs::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  stdfs::permissions(p, stdfs::perms::owner_all);
  return p;
}

// True while a process with this pid exists (a zombie counts).
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t read_pid(const stdfs::path& file) {
  for (int i = 0; i < 200 && !stdfs::exists(file); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(Process, FloodOfBothStreamsIsDrainedAndOnlyTheTailKept) {
  TempDir t;
  auto p = stub(t.path, "flood",
                "i=0; while [ $i -lt 20000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done; exit 3");
  std::atomic<int> lines{0};
  process::Spec spec{.program = p, .deadline = 120s};
  spec.out = {.max_lines = 5, .on_line = [&](std::string_view) { ++lines; }};
  spec.err = {.max_lines = 1000, .max_bytes = 30};
  auto r = process::run(spec);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, process::Result::End::Exited);
  EXPECT_EQ(r->code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(lines, 20000);
  EXPECT_EQ(r->out, (std::vector<std::string>{"out 19995", "out 19996", "out 19997", "out 19998", "out 19999"}));
  EXPECT_TRUE(r->out_dropped);
  EXPECT_EQ(r->err, (std::vector<std::string>{"err 19997", "err 19998", "err 19999"}));
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  TempDir t;
  auto p = stub(t.path, "args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'env=%s|%s\\r\\n' \"$OSTREL_X\" \"$HOME\"");
  process::Spec spec{.program = p, .args = {"$(touch pwned)", "two words", "; rm -rf /", ""}};
  spec.env = {{"OSTREL_X", "set"}, {"HOME", std::nullopt}};
  auto r = process::run(spec);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, (std::vector<std::string>{"$(touch pwned)", "two words", "; rm -rf /", "", "env=set|"}));
  EXPECT_FALSE(stdfs::exists("pwned"));
}

TEST(Process, DeadlineKillsAndReapsAChildThatNeverEnds) {
  TempDir t;
  // The child leaves a grandchild that would hold the pipes open.
  auto p = stub(t.path, "hang", "echo $$ > " + (t.path / "pid").string() +
                                    "; sleep 1000 & echo $! > " + (t.path / "grandchild").string() +
                                    "; echo started; wait");
  process::Spec spec{.program = p, .deadline = 500ms};
  auto r = process::run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::TimedOut);
  EXPECT_EQ(r->out, std::vector<std::string>{"started"});
  EXPECT_FALSE(alive(read_pid(t.path / "pid")));  // reaped: not even a zombie
  pid_t grandchild = read_pid(t.path / "grandchild");
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Process, CancelKillsTheChildAndTicksRunOnTheCallingThread) {
  TempDir t;
  auto p = stub(t.path, "wait", "echo $$ > " + (t.path / "pid").string() + "; while :; do sleep 1; done");
  std::stop_source stop;
  auto caller = std::this_thread::get_id();
  int ticks = 0;
  process::Spec spec{.program = p, .deadline = 60s};
  spec.on_tick = [&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    if (++ticks == 5) stop.request_stop();
  };
  auto r = process::run(spec, stop.get_token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::Cancelled);
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(alive(read_pid(t.path / "pid")));

  std::stop_source already;
  already.request_stop();
  auto r2 = process::run(spec, already.get_token());
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->end, process::Result::End::Cancelled);
}

TEST(Process, DeathBySignalIsReported) {
  TempDir t;
  auto p = stub(t.path, "die", "echo going >&2; kill -SEGV $$");
  auto r = process::run({.program = p});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::Signaled);
  EXPECT_EQ(r->code, SIGSEGV);
  EXPECT_EQ(r->err, std::vector<std::string>{"going"});
}

TEST(Process, StartFailuresAreErrors) {
  TempDir t;
  std::ofstream(t.path / "plain") << "not a program";
  for (const auto& program : {(t.path / "missing").string(), (t.path / "plain").string(), t.path.string(),
                              std::string("no-such-program-ostrel")}) {
    auto r = process::run({.program = program});
    ASSERT_FALSE(r) << program;
    EXPECT_NE(r.error().code, 0) << program;
  }
  auto missing = process::run({.program = t.path / "missing"});
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Process, LookupOnAnInjectedPath) {
  TempDir t;
  stdfs::create_directories(t.path / "a");
  stdfs::create_directories(t.path / "b");
  stdfs::create_directories(t.path / "c" / "tool");  // a folder is no program
  std::ofstream(t.path / "a" / "tool") << "no execute bit";
  auto b_tool = stub(t.path / "b", "tool", "echo b");
  auto path = (t.path / "c").string() + "::relative:" + (t.path / "a").string() + ":" + (t.path / "b").string();
  EXPECT_EQ(process::find_program("tool", path), b_tool);
  EXPECT_FALSE(process::find_program("tool", std::nullopt));
  EXPECT_FALSE(process::find_program("tool", (t.path / "a").string()));
  EXPECT_FALSE(process::find_program("b/tool", t.path.string()));

  process::Spec spec{.program = "tool"};
  spec.env = {{"PATH", path}};
  auto r = process::run(spec);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace ostrel
