/*
 * Runs a transcriber on its own thread: attach subscribes to the bus, starts the transcriber on
 * the calling thread and then hands both to a new one. That thread pushes frames until the bus
 * closes or a stop is requested, then calls finish. A failure to start comes back from attach,
 * while a failure to finish can only reach the sink.
 */
#include "ostrel/transcribe/transcriber.hpp"

#include "ostrel/base/json_enum.hpp"
#include "ostrel/base/thread.hpp"

#include <chrono>
#include <system_error>

namespace ostrel::transcribe {
namespace {

// to_text indexes this table by enum value and the JSON reader searches it by word, so rows must
// stay in enum order.
constexpr json::WordTable<TranscriberKind, 3> kKinds{{
    {"null", TranscriberKind::Null},
    {"online_realtime", TranscriberKind::OnlineRealtime},
    {"local_realtime", TranscriberKind::LocalRealtime},
}};

// How long the thread sleeps without a frame before it looks again.
constexpr std::chrono::milliseconds kFrameWait{200};

void run_transcriber(std::stop_token stop, audio::Subscription subscription, Transcriber& transcriber,
                     const TranscriptSink& sink) {
  audio::PcmFrame frame;
  for (;;) {
    auto status = subscription.receiver->recv_for(kFrameWait, frame);
    if (status == audio::RecvStatus::Item) {
      transcriber.push(frame);
      // Lets go of the frame's shared samples now rather than holding them through the next wait.
      frame = {};
      continue;
    }
    // A stop counts only after a wait that brought no frame, so frames already queued are pushed
    // first.
    if (status == audio::RecvStatus::Closed || stop.stop_requested()) break;
  }
  auto finished = transcriber.finish();
  // On success the transcriber has sent its own Done; sending one here too would report the end
  // twice.
  if (!finished) {
    sink(ErrorEvent{finished.error().code(), finished.error().message()});
    sink(Done{});
  }
}

}  // namespace

std::string_view to_text(TranscriberKind kind) { return kKinds[static_cast<std::size_t>(kind)].first; }

TranscribeResult<void> NullTranscriber::start(const std::string&, const std::vector<TranscriberTrack>&,
                                              TranscriptSink sink) {
  sink_ = std::move(sink);
  return {};
}

// Relaxed order is enough for a bare count; joining the thread makes the final value visible.
void NullTranscriber::push(const audio::PcmFrame&) { frames_->fetch_add(1, std::memory_order_relaxed); }

TranscribeResult<void> NullTranscriber::finish() {
  if (!sink_) return std::unexpected(TranscribeError::invalid_state("尚未 start"));
  // Moving out of the optional leaves it engaged, so the reset is what makes a second finish fail
  // with invalid_state.
  auto sink = std::move(*sink_);
  sink_.reset();
  sink(Done{});
  return {};
}

TranscribeResult<std::unique_ptr<Transcriber>> create_transcriber(TranscriberKind kind) {
  switch (kind) {
    case TranscriberKind::Null: return std::make_unique<NullTranscriber>();
    case TranscriberKind::OnlineRealtime:
      return std::unexpected(TranscribeError::not_implemented("线上实时转写(WebSocket)"));
    case TranscriberKind::LocalRealtime: break;
  }
  return std::unexpected(TranscribeError::not_implemented("本地实时转写(离线模型)"));
}

void TranscriberHandle::join() && {
  // Requests no stop, so this waits until the bus is closed; the jthread's destructor is what asks
  // for an early end.
  if (thread_.joinable()) thread_.join();
}

TranscribeResult<TranscriberHandle> attach(audio::FrameBus& bus, std::unique_ptr<Transcriber> transcriber,
                                           const std::string& recording_id, std::vector<TranscriberTrack> tracks,
                                           TranscriptSink sink) {
  // Subscribed before start, so the subscription already exists while start runs; if start fails,
  // it is released on return.
  auto subscription = bus.subscribe();
  if (auto started = transcriber->start(recording_id, tracks, sink); !started) return std::unexpected(started.error());
  try {
    // The shared pointers keep the closure copyable, which a captured unique_ptr would prevent.
    auto body = [subscription = std::make_shared<audio::Subscription>(std::move(subscription)),
                 transcriber = std::shared_ptr<Transcriber>(std::move(transcriber)),
                 sink = std::move(sink)](std::stop_token stop) mutable {
      run_transcriber(stop, std::move(*subscription), *transcriber, sink);
      // Destroys the transcriber on this thread as soon as it has finished, not whenever the
      // closure goes.
      transcriber.reset();
    };
    return TranscriberHandle(thread::spawn("transcriber", std::move(body)));
  } catch (const std::system_error& e) {
    return std::unexpected(TranscribeError::io(IoError::from(e.code())));
  }
}

}  // namespace ostrel::transcribe

namespace ostrel::json {

std::expected<transcribe::TranscriberKind, Error> Decode<transcribe::TranscriberKind>::read(const Value& v) {
  return read_word(v, transcribe::kKinds);
}

}  // namespace ostrel::json
