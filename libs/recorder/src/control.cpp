#include "ostrel/recorder/control.hpp"

#include "common.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/store/store.hpp"
#include "deferred_finish.hpp"
#include "space_reserve.hpp"
#include "write_failure.hpp"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace ostrel::recorder {
namespace {

constexpr const char* kLogTarget = "ostrel_client_lib::audio_commands";
// How long the stop after a failed track write waits out a start or stop under way.
constexpr std::chrono::seconds kSelfStopBound{30};
constexpr std::chrono::milliseconds kBusyRetry{50};

std::string event_name(const std::string& type) {
  if (type == "state") return "recording://state";
  if (type == "level") return "recording://level";
  return "recording://source";
}

// The tray and the widget show only an active session; idle and stopping are none.
std::optional<audio::SessionState> shell_state(audio::SessionState state) {
  if (state == audio::SessionState::Idle || state == audio::SessionState::Stopping) return std::nullopt;
  return state;
}

// A session event as the web application gets it: led by the recording's id.
json::Value event_payload(const std::string& id, const audio::SessionEvent& event) {
  json::Value payload = json::Value::object();
  payload["sessionId"] = id;
  json::Value body = event.to_json();
  for (auto& [key, value] : body.items()) payload[key] = value;
  return payload;
}

// The recording whose tracks cannot be written stops as a user's stop would, on the
// blocking pool; a start or stop under way is waited out (bounded), and a stop that
// got there first answers for itself.
void stop_after_write_failure(Context ctx, std::weak_ptr<RecordingState> state, std::string id, CommandError why) {
  runtime::blocking_pool().post(
      [ctx = std::move(ctx), state = std::move(state), id = std::move(id), why = std::move(why)]() mutable {
        ctx.state = state.lock();
        if (!ctx.state) return;
        log::error(kLogTarget, "录音 {} 的分轨无法写入,录音停止:{}", id, why.message);
        const auto deadline = std::chrono::steady_clock::now() + kSelfStopBound;
        auto outcome = stop_recording(ctx, id);
        while (!outcome && outcome.error().code == "recording.busy" && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(kBusyRetry);
          outcome = stop_recording(ctx, id);
        }
        if (!outcome && outcome.error().code == "recording.not_found") return;
        ctx.hooks.on_stopped_itself(why, outcome);
      });
}

// Forwards every session event under the recording's id. It runs on the session's
// threads, some of which hold the active lock, so it takes no lock; its only state
// is which tracks could not be written, whose reports it keeps from the user: the
// recording stops, and the stop says why.
audio::SessionEventCallback make_event_callback(const Context& ctx, const std::string& id,
                                                const std::filesystem::path& dir) {
  Context detached = ctx;
  detached.state.reset();  // the session holding this callback lives in the state
  auto unwritable = std::make_shared<std::atomic<unsigned>>(0);
  return [ctx = std::move(detached), state = std::weak_ptr(ctx.state), id, dir,
          unwritable](const audio::SessionEvent& event) {
    const unsigned track = 1u << static_cast<unsigned>(event.source);
    if (is_track_write_failure(event)) {
      if (unwritable->fetch_or(track) == 0)
        stop_after_write_failure(ctx, state, id, write_failure_error(event.message, dir));
      return;
    }
    if (event.type == audio::SessionEvent::Type::SourceLost && (unwritable->load() & track)) return;
    if (event.type == audio::SessionEvent::Type::State) {
      if ((event.state == audio::SessionState::Starting || event.state == audio::SessionState::Recording) &&
          ctx.hooks.take_pending_meeting_prompt())
        ctx.emit("meeting://ended", nullptr);
      ctx.hooks.on_session_state(shell_state(event.state));
    }
    json::Value payload = event_payload(id, event);
    ctx.emit(event_name(payload["type"].get<std::string>()), payload);
  };
}

// Attaches the transcriber to the final bus when the session calls it, once.
audio::FrameBusCallback make_transcriber_hook(const Context& ctx, const std::string& id, audio::RecordingMode mode,
                                              std::unique_ptr<transcribe::Transcriber> transcriber,
                                              std::shared_ptr<TranscriberSlot> slot) {
  struct Pending {
    std::mutex mutex;
    std::unique_ptr<transcribe::Transcriber> transcriber;
  };
  auto pending = std::make_shared<Pending>();
  pending->transcriber = std::move(transcriber);
  return [pending, emit = ctx.emit, id, tracks = transcriber_tracks(mode),
          slot](const std::shared_ptr<audio::FrameBus>& bus) {
    std::unique_ptr<transcribe::Transcriber> taken;
    {
      std::lock_guard lock(pending->mutex);
      taken = std::move(pending->transcriber);
    }
    if (!taken) return;
    auto sink = [emit, name = "transcript://" + id](transcribe::TranscriptEvent event) {
      emit(name, transcribe::to_json(event));
    };
    auto handle = transcribe::attach(*bus, std::move(taken), id, tracks, std::move(sink));
    if (!handle) {
      log::warn(kLogTarget, "无法启动转写器:{}", handle.error().message());
      return;
    }
    std::lock_guard lock(slot->mutex);
    slot->handle.emplace(std::move(*handle));
  };
}

// A failed start leaves nothing behind: the folder of the fresh id goes, and the tray
// and the widget stop showing a session that never became active.
void clean_up_failed_start(const Context& ctx, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) log::warn(kLogTarget, "无法删除未启动录音的目录 {}:{}", path_text(dir), IoError::from(ec).message);
  ctx.hooks.on_session_state(std::nullopt);
}

}  // namespace

CommandResult<std::string> start_recording(const Context& ctx, const StartArgs& args) {
  auto guard = ctx.state->begin_transition();
  if (!guard) return std::unexpected(guard.error());
  if (ctx.state->has_active()) return std::unexpected(CommandError{"recording.already_running", "已有录音在进行"});
  auto owner = ctx.hooks.current_user_id();
  auto title = ctx.hooks.meeting_title();
  auto id = uuid_v4();
  auto root = recordings_dir(ctx);
  if (!root) return std::unexpected(root.error());
  auto dir = *root / id;

  std::unique_ptr<transcribe::Transcriber> transcriber;
  if (args.transcriber) {
    auto made = transcribe::create_transcriber(*args.transcriber);
    if (!made) return std::unexpected(made.error().to_command_error());
    transcriber = std::move(*made);
  }
  auto slot = std::make_shared<TranscriberSlot>();
  audio::SessionConfig config;
  config.dir = dir;
  config.mode = args.mode;
  config.mic_device_id = args.mic_device_id;
  config.output_device_id = args.output_device_id;
  config.processing = args.processing;
  if (transcriber) config.on_bus.push_back(make_transcriber_hook(ctx, id, args.mode, std::move(transcriber), slot));
  config.on_event = make_event_callback(ctx, id, dir);

  auto session = audio::RecordingSession::start(std::move(config));
  if (!session) {
    clean_up_failed_start(ctx, dir);
    return std::unexpected(audio_error_in(session.error(), *root));
  }
  reserve_space(dir);
  store::NewRecording row{id, title ? *title : local_time_text(now_ms(), "%Y-%m-%d %H:%M"),
                          std::string(audio::to_text(args.mode)), now_ms(), path_text(dir)};
  if (auto inserted = ctx.store->insert_recording_for(row, owner); !inserted) {
    (void)(*session)->stop();
    clean_up_failed_start(ctx, dir);
    return std::unexpected(inserted.error().to_command_error());
  }
  ctx.state->store(Active{id, dir, std::move(*session), std::move(slot)});
  return id;
}

std::optional<json::Value> current_state_event(const RecordingState& state) {
  auto active = state.active_state();
  if (!active) return std::nullopt;
  return event_payload(active->first, audio::SessionEvent::state_changed(active->second));
}

CommandResult<store::Recording> stop_recording(const Context& ctx, const std::string& id) {
  auto guard = ctx.state->begin_transition();
  if (!guard) return std::unexpected(guard.error());
  // known before the recording is taken: a failure here leaves it running
  auto root = recordings_dir(ctx);
  if (!root) return std::unexpected(root.error());
  auto active = ctx.state->take(id);
  if (!active) return std::unexpected(CommandError{"recording.not_found", "没有这个进行中的录音"});
  auto output = active->session->stop();
  if (!output) {
    auto error = audio_error_in(output.error(), active->dir);
    release_space(active->dir, *root);
    auto settle = [store = ctx.store, id, dir = active->dir, root = *root, message = error.message] {
      settle_failed(*store, id, repair_tracks(dir, root), message);
    };
    settle();
    if (left_unfinished(*ctx.store, id)) finish_when_writable(ctx.store, id, settle);
    return std::unexpected(error);
  }
  {
    std::lock_guard lock(active->transcriber_slot->mutex);
    if (auto& handle = active->transcriber_slot->handle) {
      std::move(*handle).join();
      handle.reset();
    }
  }
  auto finish = [ctx, id, dir = output->dir, rows = track_rows(output->tracks), duration = output->duration_ms,
                 root = *root] { return finalize(*ctx.store, id, dir, rows, duration, root); };
  auto finished = finish();
  if (!finished) {
    if (left_unfinished(*ctx.store, id))
      finish_when_writable(ctx.store, id, [ctx, id, finish] {
        if (finish()) ctx.hooks.schedule_transcode(id);
      });
    return std::unexpected(finished.error());
  }
  ctx.hooks.schedule_transcode(id);
  return finished;
}

CommandResult<void> recording_pause(RecordingState& state, const std::string& id) { return state.pause(id); }
CommandResult<void> recording_resume(RecordingState& state, const std::string& id) { return state.resume(id); }

}  // namespace ostrel::recorder
