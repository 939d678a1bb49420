/*
 * Checks how a log line is formatted and how the log file is limited to 40,000 bytes. The
 * formatting tests call format_line with a fixed time, while the LogFile tests set up the
 * process-wide logger on a file of their own and read it back. Each of those runs start() before
 * it logs, and any prefill comes before start(), since setup itself looks at the size of the file.
 */
#include "ostrel/base/log.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace ostrel::log {
namespace {

namespace stdfs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart; leftovers of an earlier run are
    // removed first.
    dir_ = stdfs::temp_directory_path() / ("ostrel-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    path_ = dir_ / "logs" / "Ostrel.log";
  }
  void TearDown() override {
    // The logger outlives the test, so it gets a configuration without this file before the folder
    // is removed.
    Config quiet;
    quiet.to_stdout = false;
    ASSERT_TRUE(init(quiet));
    stdfs::remove_all(dir_);
  }
  void start() {
    Config c;
    c.silenced_targets = {"libpulse::mainloop"};
    c.to_stdout = false;
    c.file = path_;
    ASSERT_TRUE(init(c));
  }
  std::string contents() { return *fs::read_file(path_); }
  void prefill(std::size_t bytes) {
    stdfs::create_directories(path_.parent_path());
    std::ofstream(path_) << std::string(bytes, 'x');
  }
  stdfs::path dir_, path_;
};

TEST(LogFormat, ExactLineInUtc) {
  EXPECT_EQ(format_line(0, "ostrel_client_lib", Level::Info, "收到深链:ostrel://callback"),
            "[1970-01-01][00:00:00][ostrel_client_lib][INFO] 收到深链:ostrel://callback\n");
  // 1765830245 is 20437 whole days and 73445 seconds, which is 20:24:05.
  EXPECT_EQ(format_line(1765830245, "frontend", Level::Warn, "x"), "[2025-12-15][20:24:05][frontend][WARN] x\n");
}

TEST(LogFormat, LineBreaksInMessagesCannotForgeLines) {
  EXPECT_EQ(format_line(0, "frontend", Level::Error, "a\n[1970-01-01][00:00:00][x][INFO] forged\rb"),
            "[1970-01-01][00:00:00][frontend][ERROR] a\\n[1970-01-01][00:00:00][x][INFO] forged\\rb\n");
}

TEST(LogFormat, ControlsAndSeparatorsAreEscaped) {
  struct Case {
    std::string message;
    std::string shown;
  } cases[] = {
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\u{0}end"},
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"bell\x07 bs\x08 vt\x0b ff\x0c us\x1f del\x7f", "bell\\u{7} bs\\u{8} vt\\u{b} ff\\u{c} us\\u{1f} del\\u{7f}"},
      {"nel\u0085 csi\u009b pad\u0080 apc\u009f", "nel\\u{85} csi\\u{9b} pad\\u{80} apc\\u{9f}"},
      {"line\u2028para\u2029end", "line\\u{2028}para\\u{2029}end"},
      {"raw csi \x9b[31m, cut \xe2\x80, lone \xff", "raw csi \\x9b[31m, cut \\xe2\\x80, lone \\xff"},
      {"kept: é 录音 \u00a0 \u200b 🎙 \\n", "kept: é 录音 \u00a0 \u200b 🎙 \\n"},
  };
  for (const auto& c : cases) {
    auto line = format_line(0, "frontend", Level::Info, c.message);
    EXPECT_EQ(line, "[1970-01-01][00:00:00][frontend][INFO] " + c.shown + "\n") << c.shown;
  }
}

TEST_F(LogFile, LevelsAndSilencedTargets) {
  start();
  // Debug is below what is written. Silencing a target covers its children after "::", but not a
  // longer name such as mainloopx.
  write(Level::Debug, "any", "dropped");
  write(Level::Warn, "libpulse::mainloop", "dropped");
  write(Level::Warn, "libpulse::mainloop::io", "dropped");
  write(Level::Warn, "libpulse::mainloopx", "kept");
  write(Level::Info, "ostrel_client_lib", "kept");
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(INFO|WARN)\] kept)");
  auto text = contents();
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  std::size_t lines = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST_F(LogFile, LineThatWouldCrossTheLimitRestartsTheFile) {
  prefill(39'990);
  start();
  // This line is 45 bytes long with its newline, and 39,990 + 45 exceeds 40,000, so the old
  // content goes first.
  info("t", "twenty bytes");
  auto text = contents();
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find("twenty bytes"), std::string::npos);
}

TEST_F(LogFile, FullFileIsRestartedAtSetup) {
  prefill(40'000);
  start();
  // Exactly 40,000 bytes already counts as full, and setup empties the file before any line is
  // written.
  EXPECT_EQ(stdfs::file_size(path_), 0u);
  info("t", "first");
  EXPECT_NE(contents().find("first"), std::string::npos);
}

TEST_F(LogFile, OversizedLineIsWrittenWholeThenRotated) {
  start();
  std::string big(40'100, 'y');
  // A line longer than the limit is neither cut nor dropped; the file goes over 40,000 until the
  // next line restarts it.
  info("t", "{}", big);
  EXPECT_GT(stdfs::file_size(path_), 40'000u);
  info("t", "after");
  auto text = contents();
  EXPECT_EQ(text.find('y'), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

TEST_F(LogFile, FileNeverExceedsLimitAndNoLineIsSplit) {
  start();
  // The lines are 62 to 65 bytes long, about 129,000 in all, so the file has to restart several
  // times.
  for (int i = 0; i < 2000; ++i) info("ostrel_client_lib", "line number {}", i);
  EXPECT_LE(stdfs::file_size(path_), 40'000u);
  auto text = contents();
  ASSERT_FALSE(text.empty());
  // A file trimmed from the front at a byte count could begin in the middle of a line.
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("line number 1999\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::log
