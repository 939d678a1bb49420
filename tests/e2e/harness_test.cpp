// The harness's own promise that a stopped process leaves nothing running behind it:
// what it started ends before stop() returns, so the folders a test removes next stay
// removed.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

// Whether a process (or, for minus its id, a process group) no longer exists, zombies
// included.
bool gone(pid_t target) { return ::kill(target, 0) != 0 && errno == ESRCH; }

struct GroupCase {
  const char* name;
  const char* helper;  // started in the background by sh, with the case's folder as $0
  const char* then;    // what sh does once the helper runs
  std::chrono::milliseconds bound;
  bool writes;  // whether the helper's late file is there once stop() returns
};

TEST(ChildGroup, StopEndsEveryProcessTheChildStarted) {
  const GroupCase cases[] = {
      {"a helper that outlives the child and writes late", R"((sleep 0.5; echo late > "$0/late"))", "exit 0", 5s, true},
      {"a helper that ends on SIGTERM", "sleep 600", "exit 0", 300ms, false},
      {"a helper that ignores SIGTERM", "(trap '' TERM; exec sleep 600)", "exit 0", 300ms, false},
      {"a child still waiting for its helper", "sleep 600", "wait", 300ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string script = std::string(c.helper) + R"( & : > "$0/started"; )" + c.then;
    Child child({"sh", "-c", script, dir.path.string()}, {{"PATH", std::getenv("PATH")}}, {}, Child::Scope::Group);
    ASSERT_TRUE(eventually([&] { return stdfs::exists(dir.path / "started"); }, 10s));
    const pid_t group = child.pid();
    child.stop(c.bound);
    EXPECT_TRUE(gone(-group));
    EXPECT_EQ(stdfs::exists(dir.path / "late"), c.writes);
  }
}

TEST(AppProcessStop, ReturnsOnceTheClientsWebKitProcessesHaveEnded) {
  Display display;
  AppProcess app(kE2eApp, {.display = &display, .config = R"({"mode":"idle"})"});
  ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
  const pid_t client = app.pid();
  auto listed = run_tool({"pgrep", "-g", std::to_string(client)}, {{"PATH", std::getenv("PATH")}});
  ASSERT_TRUE(listed);
  std::vector<pid_t> helpers;
  std::istringstream lines(*listed);
  for (pid_t pid; lines >> pid;)
    if (pid != client) helpers.push_back(pid);
  ASSERT_FALSE(helpers.empty()) << "no web or network process beside the client";

  app.stop();

  for (pid_t pid : helpers) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_TRUE(gone(-client));
}

}  // namespace
}  // namespace ostrel::e2e
