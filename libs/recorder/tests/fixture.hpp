// A private data folder with a real store file, and recordings placed in it.
#pragma once

#include "ostrel/base/ids.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::recorder::testing {

using ostrel::testing::TempDir;

// The content is plain 'x' bytes, so a .wav made here has no valid header and only its size means
// anything. Missing parent folders are created first, since opening the stream would not make
// them.
inline void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

struct Library {
  TempDir temp;
  Context ctx;
  std::optional<std::string> user;

  Library() {
    auto store = store::Store::open(temp.path / "data" / "ostrel.db");
    // A constructor cannot use gtest's fatal assertions, so a store that will not open ends the
    // whole test program.
    if (!store) std::abort();
    ctx.store = *store;
    ctx.state = std::make_shared<RecordingState>();
    ctx.data_dir = temp.path / "data";
    // The hook reads `user` at each call, so a test can switch users midway. It holds `this`, so a
    // Library must stay where it was built.
    ctx.hooks.current_user_id = [this] { return user; };
  }
  std::filesystem::path root() const { return temp.path / "data" / "recordings"; }

  // A row in the given status whose folder holds the named files of `bytes` bytes each.
  std::string add(store::RecordingStatus status, const std::vector<std::string>& tracks, const std::string& mixed,
                  std::size_t bytes = 100, const std::optional<std::string>& owner = std::nullopt,
                  std::int64_t started_at = 1'000) {
    auto id = uuid_v4();
    auto dir = root() / id;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(ctx.store->insert_recording_for({id, "t", "both", started_at, dir.string()}, owner).has_value());
    store::FinishRecording finish{started_at + 10, 10, std::nullopt, 0, {}};
    for (const auto& name : tracks) {
      write_file(dir / (name + ".wav"), bytes);
      // The last value stays 1 whatever `bytes` is, so the row does not tell the file's real
      // length.
      finish.tracks.push_back({name, (dir / (name + ".wav")).string(), 16000, 1});
    }
    if (!mixed.empty()) {
      write_file(dir / mixed, bytes);
      finish.mixed_path = (dir / mixed).string();
    }
    EXPECT_TRUE(ctx.store->finish_recording(id, finish).has_value());
    // Finishing leaves the row Ready, so another status has to be set afterwards.
    if (status != store::RecordingStatus::Ready) {
      EXPECT_TRUE(ctx.store->set_status(id, status, std::nullopt).has_value());
    }
    return id;
  }
  // Reads the store directly, past the per-user filter, so rows of other owners are returned too.
  store::Recording get(const std::string& id) {
    auto r = ctx.store->get_recording(id);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return **r;
  }
  bool exists(const std::string& id) { return ctx.store->get_recording(id)->has_value(); }
};

}  // namespace ostrel::recorder::testing
