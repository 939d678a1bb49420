// A recording left as WAV by an earlier run is converted after the start, not during
// it: ffmpeg begins only once the main window's page has reported its first painted
// frame, runs at the lowest priority, and the recording still ends as "upload.mp3".
#include "harness.hpp"
#include "shell_store.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

// The wall-clock time (Unix ms) of a "first paint at <ms> (...)" line.
std::int64_t painted_at(const std::string& line) { return std::stoll(line.substr(line.find("first paint at ") + 15)); }

TEST(StartTranscode, PendingWavIsConvertedAtLowPriorityOnlyAfterTheFirstPaint) {
  TempDir files;
  const auto dir = files.path / "left";
  stdfs::create_directories(dir);
  ASSERT_TRUE(run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=16000:duration=2", "-ac", "1", (dir / "mixed.wav").string()},
                       {}, 30s));
  // Each ffmpeg start, with its wall-clock time and niceness.
  const auto runs = files.path / "ffmpeg-runs.log";
  const auto wrapper = files.path / "ffmpeg";
  std::ofstream(wrapper) << "#!/bin/sh\necho \"$(date +%s%3N) $(nice) $*\" >> '" << runs.string()
                         << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
  stdfs::permissions(wrapper, stdfs::perms::owner_all);
  {
    auto store = store::Store::open(files.path / "ostrel.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->insert_recording_for({"left", "周会", "mic", 1, dir.string()}, std::nullopt));
    ASSERT_TRUE((*store)->finish_recording(
        "left", {2, 2'000, (dir / "mixed.wav").string(), stdfs::file_size(dir / "mixed.wav"), {}}));
    ASSERT_TRUE((*store)->set_setting("media.ffmpeg-path", std::optional<std::string>(wrapper.string())));
  }

  Display display;
  AppOptions options;
  options.display = &display;
  options.config = R"({"mode":"idle"})";
  options.files[kStorePath] = fs::read_file(files.path / "ostrel.db").value_or("");
  AppProcess app(OSTREL_E2E_WEB_APP, options);
  auto painted = app.wait_for_log("first paint at ", 90s);
  ASSERT_TRUE(painted) << app.log_text();

  auto store = store::Store::open(app.data_dir() / "ostrel.db");
  ASSERT_TRUE(store) << store.error().message();
  auto adopted = [&] {
    auto row = (*store)->get_recording("left");
    return row && *row && (*row)->mixed_path == (dir / "upload.mp3").string();
  };
  ASSERT_TRUE(eventually(adopted, 120s)) << app.log_text();
  EXPECT_FALSE(stdfs::exists(dir / "mixed.wav"));

  std::istringstream in(fs::read_file(runs).value_or(""));
  int started = 0;
  for (std::string line; std::getline(in, line); ++started) {
    std::istringstream fields(line);
    std::int64_t at = 0;
    int niceness = 0;
    fields >> at >> niceness;
    EXPECT_GE(at, painted_at(*painted)) << "ffmpeg started before the first paint: " << line;
    // Finding ffmpeg asks it for its version; the runs that read the recording give way.
    if (line.find(" file:") != std::string::npos) {
      EXPECT_EQ(niceness, 19) << line;
    }
  }
  EXPECT_GE(started, 1);
}

}  // namespace
}  // namespace ostrel::e2e
