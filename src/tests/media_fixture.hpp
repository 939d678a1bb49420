// A private data folder with a real store, Debian's ffmpeg for fixtures, and the
// events the media work sends.
#pragma once

#include "media_transcode.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::app::media_commands::testing {

namespace stdfs = std::filesystem;

// Keeps the events sent through its sink in the order they arrive, so that a test can ask
// afterwards what was reported. One mutex covers writing and reading, so the sink may be called
// from a thread other than the test's.
class Events {
 public:
  // The sink holds a bare pointer to this object, so the object must stay in place and outlive
  // each environment that carries the sink.
  EventSink sink() {
    return [this](const std::string& event, const json::Value& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(event, payload);
    };
  }
  // Returns copies, so the caller can walk them without the lock while more events come in. A name
  // that was not seen gives an empty list.
  std::vector<json::Value> of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : seen_)
      if (name == event) out.push_back(payload);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> seen_;
};

// A tone of `seconds` at 48 kHz stereo, or any other ffmpeg output chosen by `options`.
inline void make_media(const stdfs::path& path, const std::string& input, std::vector<std::string> options = {}) {
  stdfs::create_directories(path.parent_path());
  // With `-f lavfi` the input is a filter description and not a file. The options follow `-i` and
  // stand before the path, so ffmpeg applies them to the output.
  std::vector<std::string> args = {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", input};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path.string());
  ostrel::testing::run_tool("ffmpeg", args);
}

inline void make_tone(const stdfs::path& path, int seconds) {
  make_media(path, "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), {"-ac", "2"});
}

inline std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A length that cannot be read becomes 0, which a comparison then catches; a missing ffmpeg throws
// instead.
inline std::uint64_t probe_ms(const stdfs::path& path) {
  auto found = media::locate(std::nullopt, "/nonexistent", std::nullopt);
  if (!found) throw std::runtime_error("Debian's ffmpeg is not installed");
  return media::Ffmpeg(found->path).probe_duration_ms(path).value_or(0);
}

class MediaFixture : public ::testing::Test {
 protected:
  // A failed assertion here also keeps the test body from running, so tests can use the store
  // without checking it again.
  void SetUp() override {
    auto opened = store::Store::open(data_ / "ostrel.db");
    ASSERT_TRUE(opened) << opened.error().message();
    env_.store = *opened;
    env_.data_dir = data_;
    env_.emit = events_.sink();
  }

  // Works on a copy: env_ keeps its ffmpeg, while the copy shares its store and event sink.
  MediaEnv without_ffmpeg() const {
    MediaEnv env = env_;
    env.system = {};
    return env;
  }

  stdfs::path folder(const std::string& id) const { return data_ / "recordings" / id; }

  // A ready recording whose mixed file is `mixed` (none: no mixed file).
  void add_ready(const std::string& id, const std::optional<stdfs::path>& mixed, const std::string& title = "会议") {
    store::NewRecording fresh{id, title, "both", 1'000, folder(id).string()};
    ASSERT_TRUE(env_.store->insert_recording_for(fresh, std::nullopt));
    std::uint64_t size = 0;
    std::error_code ec;
    if (mixed) size = stdfs::file_size(*mixed, ec);
    store::FinishRecording finish{2'000, 1'000, mixed ? std::optional(mixed->string()) : std::nullopt, size, {}};
    ASSERT_TRUE(env_.store->finish_recording(id, finish));
  }

  // Two things can go wrong, a failed query and an id without a row. Both throw, which ends the
  // test as failed.
  store::Recording row(const std::string& id) const {
    auto r = env_.store->get_recording(id);
    if (!r || !*r) throw std::runtime_error("no recording " + id);
    return **r;
  }

  // The order of these members matters: data_ is built from temp_, and env_ is destroyed first,
  // before the events its sink points to and before temp_.
  ostrel::testing::TempDir temp_;
  stdfs::path data_ = temp_.path / "data";
  Events events_;
  MediaEnv env_;
};

}  // namespace ostrel::app::media_commands::testing
