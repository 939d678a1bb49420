/*
 * Runs small shell scripts through process::run and checks what comes back: the kind of end, the
 * exit code or signal, the kept tail of each stream, and whether anything was cut. Scripts that
 * outlive their welcome write their process ids to files in a temporary folder, so a test can
 * check from outside that they are really gone. Other tests cover program lookup, refused input,
 * and what a child inherits from this process.
 */
#include "ostrel/base/process.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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
  // The stream is a temporary and is closed at the end of this statement. Linux refuses to execute
  // a file that is still open for writing.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  stdfs::permissions(p, stdfs::perms::owner_all);
  return p;
}

// True while a process with this pid exists (a zombie counts).
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// True while the process runs: gone and zombies (whose reaper may never come in a
// container) do not count.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in the second field is in parentheses and may itself contain spaces or a closing one,
  // so the last one is searched for. The state letter follows it after one space.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The capture a test needs when it does not look at a stream.
const process::Capture kNothing = process::Capture::none();

pid_t read_pid(const stdfs::path& file) {
  // Waits up to 200 * 20 ms = 4 s for the script to create the file; the result is 0 when no
  // number can be read.
  for (int i = 0; i < 200 && !stdfs::exists(file); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(Process, FloodOfBothStreamsIsDrainedAndOnlyTheTailKept) {
  TempDir t;
  // Both streams carry far more than a pipe holds, so reading one to its end before the other
  // would leave the script blocked on a full pipe.
  auto p = stub(t.path, "flood",
                "i=0; while [ $i -lt 20000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done; exit 3");
  std::atomic<int> lines{0};
  // Standard output is limited by its 5 lines, standard error by its 30 bytes: three lines of 9
  // characters make 27, and a fourth would make 36. on_line still sees all 20,000 lines, including
  // those not kept.
  auto r = process::run({.program = p,
                         .deadline = 120s,
                         .out = process::Capture::last(5, 64u << 10, [&](std::string_view) { ++lines; }),
                         .err = process::Capture::last(1000, 30)});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, process::Result::End::Exited);
  EXPECT_EQ(r->code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(lines, 20000);
  EXPECT_EQ(r->out, (std::vector<std::string>{"out 19995", "out 19996", "out 19997", "out 19998", "out 19999"}));
  EXPECT_TRUE(r->out_cut);
  EXPECT_TRUE(r->err_cut);
  EXPECT_EQ(r->err, (std::vector<std::string>{"err 19997", "err 19998", "err 19999"}));
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  TempDir t;
  // Prints each argument on its own line, so an empty one shows up as an empty line. The last line
  // ends in \r\n, and the expected text shows that the carriage return is removed too.
  auto p = stub(t.path, "args",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'env=%s|%s\\r\\n' \"$OSTREL_X\" \"$HOME\"");
  auto r = process::run({.program = p,
                         .args = {"$(touch pwned)", "two words", "; rm -rf /", ""},
                         .env = {{"OSTREL_X", "set"}, {"HOME", std::nullopt}},
                         .out = process::Capture::last(10, 1024),
                         .err = kNothing});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, (std::vector<std::string>{"$(touch pwned)", "two words", "; rm -rf /", "", "env=set|"}));
  EXPECT_FALSE(stdfs::exists("pwned"));
}

TEST(Process, LowPriorityStartsTheChildAtTheLowestNiceness) {
  TempDir t;
  // Without arguments, nice prints the niceness it runs at. That is 19 when low priority is asked
  // for and otherwise the value inherited from this process.
  auto p = stub(t.path, "niceness", "nice");
  for (bool low : {false, true}) {
    auto r =
        process::run({.program = p, .out = process::Capture::last(10, 1024), .err = kNothing, .low_priority = low});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, std::vector<std::string>{low ? "19" : std::to_string(::getpriority(PRIO_PROCESS, 0))});
  }
}

TEST(Process, DeadlineKillsAndReapsAChildThatNeverEnds) {
  TempDir t;
  // The child leaves a grandchild that would hold the pipes open.
  auto p = stub(t.path, "hang",
                "echo $$ > " + (t.path / "pid").string() + "; sleep 1000 & echo $! > " +
                    (t.path / "grandchild").string() + "; echo started; wait");
  auto r = process::run({.program = p, .deadline = 500ms, .out = process::Capture::last(10, 1024), .err = kNothing});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::TimedOut);
  EXPECT_EQ(r->out, std::vector<std::string>{"started"});
  EXPECT_FALSE(alive(read_pid(t.path / "pid")));  // reaped: not even a zombie
  pid_t grandchild = read_pid(t.path / "grandchild");
  // The grandchild is not a child of this process, so it may stay a zombie for a moment after
  // being killed; it gets up to 2 s to disappear.
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Process, CancelKillsTheChildAndTicksRunOnTheCallingThread) {
  TempDir t;
  auto p = stub(t.path, "wait", "echo $$ > " + (t.path / "pid").string() + "; while :; do sleep 1; done");
  std::stop_source stop;
  auto caller = std::this_thread::get_id();
  int ticks = 0;
  // The fifth tick asks for the stop, and the count checked below has to be exactly 5: no further
  // tick may run once the stop has been requested.
  const process::Spec spec{.program = p, .deadline = 60s, .out = kNothing, .err = kNothing, .on_tick = [&] {
                             EXPECT_EQ(std::this_thread::get_id(), caller);
                             if (++ticks == 5) stop.request_stop();
                           }};
  auto r = process::run(spec, stop.get_token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::Cancelled);
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(alive(read_pid(t.path / "pid")));

  std::stop_source already;
  already.request_stop();
  // With a token that is already stopped, the result is still a Cancelled end and not an error.
  auto r2 = process::run(spec, already.get_token());
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->end, process::Result::End::Cancelled);
}

TEST(Process, DeathBySignalIsReported) {
  TempDir t;
  auto p = stub(t.path, "die", "echo going >&2; kill -SEGV $$");
  auto r = process::run({.program = p, .out = kNothing, .err = process::Capture::last(10, 1024)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::Signaled);
  // For a Signaled end, code holds the signal number; for an Exited one it is the exit status.
  // What was written before the signal is kept.
  EXPECT_EQ(r->code, SIGSEGV);
  EXPECT_EQ(r->err, std::vector<std::string>{"going"});
}

TEST(Process, StartFailuresAreErrors) {
  TempDir t;
  std::ofstream(t.path / "plain") << "not a program";
  // Four ways of not starting: no such file, a file without the execute bit, a folder, and a bare
  // name that is not found on the path. Each has to come back as an error with an errno, not as a
  // child that exited.
  for (const auto& program : {(t.path / "missing").string(), (t.path / "plain").string(), t.path.string(),
                              std::string("no-such-program-ostrel")}) {
    auto r = process::run({.program = program, .out = kNothing, .err = kNothing});
    ASSERT_FALSE(r) << program;
    EXPECT_NE(r.error().code, 0) << program;
  }
  auto missing = process::run({.program = t.path / "missing", .out = kNothing, .err = kNothing});
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Process, LookupOnAnInjectedPath) {
  TempDir t;
  stdfs::create_directories(t.path / "a");
  stdfs::create_directories(t.path / "b");
  stdfs::create_directories(t.path / "c" / "tool");  // a folder is no program
  std::ofstream(t.path / "a" / "tool") << "no execute bit";
  auto b_tool = stub(t.path / "b", "tool", "echo b");
  // The entries are tried in order: c holds only a folder called tool, then come an empty and a
  // relative entry, a holds a file that cannot be executed, and b has the program.
  auto path = (t.path / "c").string() + "::relative:" + (t.path / "a").string() + ":" + (t.path / "b").string();
  EXPECT_EQ(process::find_program("tool", path), b_tool);
  EXPECT_FALSE(process::find_program("tool", std::nullopt));
  EXPECT_FALSE(process::find_program("tool", (t.path / "a").string()));
  // A name with a slash is not looked up on the path, although b/tool does exist below that
  // folder.
  EXPECT_FALSE(process::find_program("b/tool", t.path.string()));

  // The bare name is resolved with the PATH given for the child, not with the one of this process.
  auto r = process::run(
      {.program = "tool", .env = {{"PATH", path}}, .out = process::Capture::last(10, 1024), .err = kNothing});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, std::vector<std::string>{"b"});
}

// A listing longer than the caller said it needs is cut, and says so; one within the
// limits comes whole.
TEST(Process, CaptureKeepsWhatTheCallerAskedForAndReportsACut) {
  TempDir t;
  auto p = stub(t.path, "list",
                "i=1; while [ $i -le 300 ]; do echo \"item $i\"; i=$((i+1)); done; echo " + std::string(100, 'x'));
  struct Case {
    const char* name;
    process::Capture capture;
    std::size_t kept;
    bool cut;
  } cases[] = {
      {"roomy", process::Capture::last(1000, 64u << 10), 301, false},
      {"just enough", process::Capture::last(301, 2392), 301, false},
      {"too few lines", process::Capture::last(200, 64u << 10), 200, true},
      {"too few bytes", process::Capture::last(1000, 1000), 113, true},
      {"line longer than the bytes", process::Capture::last(1000, 50), 1, true},
      {"none", process::Capture::none(), 0, false},
  };
  for (const auto& c : cases) {
    std::size_t seen = 0;
    auto capture = c.capture;
    capture.on_line = [&](std::string_view) { ++seen; };
    auto r = process::run({.program = p, .out = capture, .err = kNothing});
    ASSERT_TRUE(r && r->success()) << c.name;
    EXPECT_EQ(r->out.size(), c.kept) << c.name;
    EXPECT_EQ(r->out_cut, c.cut) << c.name;
    EXPECT_FALSE(r->err_cut) << c.name;
    // The count is the same for each capture, even none: the limits affect what is stored, not
    // what on_line is given.
    EXPECT_EQ(seen, 301u) << c.name << ": every line reaches on_line";
    if (!c.cut && c.kept > 0) {
      EXPECT_EQ(r->out.front(), "item 1") << c.name;
    }
    if (c.kept > 0) {
      EXPECT_EQ(r->out.back().substr(0, 50), std::string(50, 'x')) << c.name;
    }
  }
}

// A NUL byte would end the text the child sees early: what ran would not be what was
// asked for.
TEST(Process, TextsWithANulByteAreRefusedBeforeAnythingRuns) {
  TempDir t;
  auto marker = t.path / "ran";
  auto p = stub(t.path, "mark", "touch " + marker.string());
  // The explicit length keeps the bytes after the NUL, which a plain C string would lose.
  const std::string nul("a\0b", 3);
  // Puts the NUL in each text handed to the child in turn: the program, an argument, the value of
  // a variable and its name.
  process::Spec cases[] = {
      {.program = p.string() + nul, .out = kNothing, .err = kNothing},
      {.program = p, .args = {"ok", nul}, .out = kNothing, .err = kNothing},
      {.program = p, .env = {{"OSTREL_X", nul}}, .out = kNothing, .err = kNothing},
      {.program = p, .env = {{nul, "x"}}, .out = kNothing, .err = kNothing},
  };
  for (const auto& spec : cases) {
    auto r = process::run(spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EINVAL);
  }
  // An error alone could also be returned after a start; the absent marker shows that no script
  // ran.
  EXPECT_FALSE(stdfs::exists(marker));
}

// What this process ignores or blocks does not reach the child: a shell started with a
// signal ignored could never be stopped by it.
TEST(Process, ChildStartsWithDefaultSignals) {
  TempDir t;
  // Sends itself the named signal. If that is still ignored or blocked, the script goes on to
  // print "survived", which the check for empty output would notice.
  auto p = stub(t.path, "self", "kill -$1 $$; echo survived");
  struct sigaction ignore {
  }, previous_int{};
  // SIGINT is ignored and SIGTERM, below, is blocked, because both states pass through exec on
  // their own: resetting only the handlers or only the mask would leave one of the two cases
  // failing.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous_int);
  sigset_t term, previous_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &previous_mask);
  for (auto [name, sig] : {std::pair{"INT", SIGINT}, {"TERM", SIGTERM}}) {
    auto r = process::run({.program = p, .args = {name}, .out = process::Capture::last(10, 1024), .err = kNothing});
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->end, process::Result::End::Signaled) << name;
    EXPECT_EQ(r->code, sig) << name;
    EXPECT_TRUE(r->out.empty()) << name;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGINT, &previous_int, nullptr);
}

// A client killed while a child runs leaves nothing behind: the child dies with it.
TEST(Process, ChildEndsWhenTheProcessThatStartedItIsKilled) {
  TempDir t;
  auto pid_file = t.path / "pid";
  // exec replaces the shell and keeps its process id, so the id in the file is that of the long
  // sleep itself.
  auto p = stub(t.path, "long", "echo $$ > " + pid_file.string() + "; exec sleep 1000");
  pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    // The forked copy has to leave through _exit whatever happens; returning would run the
    // remaining tests a second time and remove the shared temporary folder.
    auto r = process::run({.program = p, .deadline = 600s, .out = kNothing, .err = kNothing});
    ::_exit(r ? 0 : 1);
  }
  pid_t child = read_pid(pid_file);
  // Process id 0 would mean that the file was never filled, and the checks below would then say
  // nothing about the child.
  ASSERT_GT(child, 0);
  EXPECT_TRUE(running(child));
  ::kill(client, SIGKILL);
  int status = 0;
  ::waitpid(client, &status, 0);
  // Uses running rather than alive, since the orphaned child may remain a zombie; it has up to 250
  // * 20 ms = 5 s to end.
  for (int i = 0; i < 250 && running(child); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(child));
}

}  // namespace
}  // namespace ostrel
