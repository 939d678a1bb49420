// Live transcribers: the interface, the kinds a recording may ask for, the one
// implementation (which counts frames and reports the end), and `attach`, which runs a
// transcriber on its own "transcriber" thread over a subscription of a frame bus.
#pragma once

#include "ostrel/audio/bus.hpp"
#include "ostrel/audio/types.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/transcribe/error.hpp"
#include "ostrel/transcribe/event.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::transcribe {

enum class TranscriberKind : std::uint8_t { Null = 0, OnlineRealtime = 1, LocalRealtime = 2 };

std::string_view to_text(TranscriberKind kind);

struct TranscriberTrack {
  std::uint32_t sample_rate = audio::kSampleRate;
  audio::SourceKind source = audio::SourceKind::Mic;
};

struct TranscriberCapabilities {
  std::vector<std::string> languages;
  bool partial_results = false;
  bool speaker_labels = false;
  bool punctuation = false;
};

// Used by one thread at a time: `start` on the attaching thread, then `push` and
// `finish` on the "transcriber" thread only.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual TranscriberCapabilities capabilities() const = 0;
  virtual TranscribeResult<void> start(const std::string& recording_id, const std::vector<TranscriberTrack>& tracks,
                                       TranscriptSink sink) = 0;
  virtual void push(const audio::PcmFrame& frame) = 0;
  // Called once after the last frame; a transcriber reports its own "done".
  virtual TranscribeResult<void> finish() = 0;
};

class NullTranscriber final : public Transcriber {
 public:
  TranscriberCapabilities capabilities() const override { return {}; }
  TranscribeResult<void> start(const std::string& recording_id, const std::vector<TranscriberTrack>& tracks,
                               TranscriptSink sink) override;
  void push(const audio::PcmFrame& frame) override;
  TranscribeResult<void> finish() override;

  // Frames pushed so far; shared, so it can be read after the transcriber is gone.
  std::shared_ptr<const std::atomic<std::uint64_t>> frames() const { return frames_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> frames_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<TranscriptSink> sink_;
};

TranscribeResult<std::unique_ptr<Transcriber>> create_transcriber(TranscriberKind kind);

// Owns one "transcriber" thread. Dropping it without `join` asks the thread to finish
// early (within one 200 ms wait) and waits for that.
class TranscriberHandle {
 public:
  explicit TranscriberHandle(std::jthread thread) : thread_(std::move(thread)) {}
  // Returns once the thread has pushed what the closed bus still held and finished.
  void join() &&;

 private:
  std::jthread thread_;
};

TranscribeResult<TranscriberHandle> attach(audio::FrameBus& bus, std::unique_ptr<Transcriber> transcriber,
                                           const std::string& recording_id, std::vector<TranscriberTrack> tracks,
                                           TranscriptSink sink);

}  // namespace ostrel::transcribe

namespace ostrel::json {
template <>
struct Decode<transcribe::TranscriberKind> {
  static std::expected<transcribe::TranscriberKind, Error> read(const Value& v);
};
}  // namespace ostrel::json
