/*
 * Checks the kinds, the JSON forms and the thread started by attach, using a real frame bus. A
 * Recorder stores each event as its JSON text, so order and content are compared in one step.
 * Tests join or drop the handle before they read the final events, because either one waits for
 * the thread to end.
 */
#include "ostrel/transcribe/transcriber.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace ostrel::transcribe {
namespace {

using namespace std::chrono_literals;

// Collects what a sink receives, from whichever thread calls it.
struct Recorder {
  // Guards events, which the transcriber thread appends to while the test thread may be reading.
  std::mutex mutex;
  std::vector<std::string> events;

  TranscriptSink sink() {
    // Captures this, so the Recorder must outlive the thread; tests declare it before the handle,
    // which is therefore destroyed first.
    return [this](TranscriptEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(to_json(e).dump());
    };
  }
  // Returns a copy made under the lock, so the comparison runs without holding it.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// One mono-source frame of constant samples; callers vary only the position, which tells frames
// apart.
audio::PcmFrame frame(std::uint64_t position) {
  return {std::make_shared<const std::vector<float>>(audio::kFrameSamples, 0.25f), position, audio::SourceKind::Mic};
}

// A transcriber whose start or finish fails, for the thread's error path.
class Failing final : public Transcriber {
 public:
  Failing(std::optional<TranscribeError> at_start, std::optional<TranscribeError> at_finish)
      : at_start_(std::move(at_start)), at_finish_(std::move(at_finish)) {}
  TranscriberCapabilities capabilities() const override { return {}; }
  // Ignores the sink, so whatever a Recorder sees with this class was sent by the thread's loop,
  // not by the transcriber.
  TranscribeResult<void> start(const std::string&, const std::vector<TranscriberTrack>&, TranscriptSink) override {
    if (at_start_) return std::unexpected(*at_start_);
    return {};
  }
  void push(const audio::PcmFrame&) override {}
  TranscribeResult<void> finish() override {
    if (at_finish_) return std::unexpected(*at_finish_);
    return {};
  }

 private:
  // An empty optional means that step succeeds.
  std::optional<TranscribeError> at_start_, at_finish_;
};

TEST(Transcriber, KindsAndTheirRefusals) {
  EXPECT_TRUE(create_transcriber(TranscriberKind::Null).has_value());
  struct Case {
    TranscriberKind kind;
    const char* message;
  } cases[] = {
      {TranscriberKind::OnlineRealtime, "该转写方式尚未实现:线上实时转写(WebSocket)"},
      {TranscriberKind::LocalRealtime, "该转写方式尚未实现:本地实时转写(离线模型)"},
  };
  for (const auto& c : cases) {
    auto r = create_transcriber(c.kind);
    // ASSERT rather than EXPECT, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "transcribe.not_implemented");
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(Transcriber, KindReader) {
  using json::Value;
  EXPECT_EQ(json::read<TranscriberKind>(Value("null")), TranscriberKind::Null);
  // A kind may also come as an object with the word as its only key and null as its value.
  EXPECT_EQ(json::read<TranscriberKind>(Value::parse(R"({"local_realtime":null})")), TranscriberKind::LocalRealtime);
  auto unknown = json::read<TranscriberKind>(Value("cloud"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message,
            "unknown variant `cloud`, expected one of `null`, `online_realtime` or `local_realtime`");
  // A number is refused even though 1 is the enum value of OnlineRealtime; only words are read.
  EXPECT_FALSE(json::read<TranscriberKind>(Value(1)).has_value());
  // The word is known, but a payload other than null is refused.
  EXPECT_FALSE(json::read<TranscriberKind>(Value::parse(R"({"null":1})")).has_value());
}

TEST(Transcriber, EventsAreTaggedInTheirMemberOrder) {
  EXPECT_EQ(to_json(Done{}).dump(), R"({"type":"done"})");
  // Compares the dumped text, so a changed key order fails as well; the two missing optionals must
  // show up as null.
  EXPECT_EQ(to_json(Final{audio::SourceKind::System, "s1", "你好", 10, 20, std::nullopt, std::nullopt}).dump(),
            R"({"type":"final","source":"system","segmentId":"s1","text":"你好","startMs":10,"endMs":20,)"
            R"("speaker":null,"lang":null})");
  EXPECT_EQ(to_json(Status{TranscriberStatus::Reconnecting}).dump(), R"({"type":"status","status":"reconnecting"})");
  EXPECT_EQ(to_json(ErrorEvent{"transcribe.cancelled", "已取消"}).dump(),
            R"({"type":"error","code":"transcribe.cancelled","message":"已取消"})");
}

// No sink was ever given, so the returned error is the only way to report this.
TEST(Transcriber, NullFinishWithoutStartIsInvalidState) {
  NullTranscriber t;
  auto r = t.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "transcribe.invalid_state");
  EXPECT_EQ(r.error().message(), "转写器状态不允许该操作:尚未 start");
}

TEST(Transcriber, AttachedNullPushesEveryFrameThenReportsDoneOnce) {
  auto bus = audio::FrameBus::make();
  Recorder seen;
  auto null = std::make_unique<NullTranscriber>();
  // Taken before the move below gives the transcriber away; the shared counter outlives it and can
  // be read after the join.
  auto frames = null->frames();
  auto handle = attach(*bus, std::move(null), "rec", {{16000, audio::SourceKind::Mic}}, seen.sink());
  ASSERT_TRUE(handle.has_value());
  // Positions advance by 160 per frame: 0 to 7840 here, then 8000 to 15840 in the second batch.
  for (std::uint64_t i = 0; i < 50; ++i) bus->publish(frame(i * 160));
  std::this_thread::sleep_for(300ms);  // a pause longer than one wait ends nothing
  // An early end would have sent Done by now, so an empty list shows the thread is still waiting.
  EXPECT_TRUE(seen.seen().empty());
  for (std::uint64_t i = 50; i < 100; ++i) bus->publish(frame(i * 160));
  // Closing comes before the join, which would otherwise never return; frames still queued are
  // pushed first, hence the full 100.
  bus->close();
  std::move(*handle).join();
  EXPECT_EQ(frames->load(), 100u);
  EXPECT_EQ(seen.seen(), std::vector<std::string>{R"({"type":"done"})"});
}

TEST(Transcriber, FailedFinishReportsErrorThenDone) {
  auto bus = audio::FrameBus::make();
  Recorder seen;
  auto handle =
      attach(*bus, std::make_unique<Failing>(std::nullopt, TranscribeError::cancelled()), "rec", {}, seen.sink());
  ASSERT_TRUE(handle.has_value());
  bus->close();
  std::move(*handle).join();
  // Done follows the error, so a listener waiting for the end gets it in the failing case too.
  EXPECT_EQ(seen.seen(),
            (std::vector<std::string>{R"({"type":"error","code":"transcribe.cancelled","message":"已取消"})",
                                      R"({"type":"done"})"}));
}

// The error must come back from attach itself, with nothing sent to the sink.
TEST(Transcriber, FailedStartStartsNoThreadAndReleasesTheSubscription) {
  auto bus = audio::FrameBus::make();
  Recorder seen;
  auto handle = attach(*bus, std::make_unique<Failing>(TranscribeError::connection("refused"), std::nullopt), "rec", {},
                       seen.sink());
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().message(), "连接失败:refused");
  // The released subscription is dropped by the next publish; a second subscriber still gets frames.
  auto other = bus->subscribe();
  bus->publish(frame(0));
  audio::PcmFrame got;
  // The one-second limit keeps a lost frame from hanging the test; it would show up as a status
  // other than Item.
  EXPECT_EQ(other.receiver->recv_for(1s, got), audio::RecvStatus::Item);
  EXPECT_TRUE(seen.seen().empty());
}

TEST(Transcriber, DroppedHandleFinishesEvenWhenTheBusNeverCloses) {
  auto bus = audio::FrameBus::make();
  Recorder seen;
  {
    // The inner scope destroys the handle while the bus is still open, so the end comes from the
    // stop request, noticed after at most one 200 ms wait.
    auto handle = attach(*bus, std::make_unique<NullTranscriber>(), "rec", {}, seen.sink());
    ASSERT_TRUE(handle.has_value());
  }
  // No sleep is needed, since the handle's destructor has already joined the thread.
  EXPECT_EQ(seen.seen(), std::vector<std::string>{R"({"type":"done"})"});
}

}  // namespace
}  // namespace ostrel::transcribe
