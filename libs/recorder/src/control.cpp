#include "ostrel/recorder/control.hpp"

#include "common.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/store/store.hpp"

#include <system_error>

namespace ostrel::recorder {
namespace {

constexpr const char* kLogTarget = "ostrel_client_lib::audio_commands";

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

// Forwards every session event under the recording's id. It runs on the session's
// threads, some of which hold the active lock, so it keeps no state and takes no lock.
audio::SessionEventCallback make_event_callback(const Context& ctx, const std::string& id) {
  return [emit = ctx.emit, hooks = ctx.hooks, id](const audio::SessionEvent& event) {
    if (event.type == audio::SessionEvent::Type::State) {
      if ((event.state == audio::SessionState::Starting || event.state == audio::SessionState::Recording) &&
          hooks.take_pending_meeting_prompt())
        emit("meeting://ended", nullptr);
      hooks.on_session_state(shell_state(event.state));
    }
    json::Value payload = event_payload(id, event);
    emit(event_name(payload["type"].get<std::string>()), payload);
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
  return [pending, emit = ctx.emit, id, tracks = transcriber_tracks(mode), slot](const std::shared_ptr<audio::FrameBus>& bus) {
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
  config.on_event = make_event_callback(ctx, id);

  auto session = audio::RecordingSession::start(std::move(config));
  if (!session) {
    clean_up_failed_start(ctx, dir);
    return std::unexpected(session.error().to_command_error());
  }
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
    auto error = output.error().to_command_error();
    settle_failed(*ctx.store, id, repair_tracks(active->dir, *root), error.message);
    return std::unexpected(error);
  }
  {
    std::lock_guard lock(active->transcriber_slot->mutex);
    if (auto& handle = active->transcriber_slot->handle) {
      std::move(*handle).join();
      handle.reset();
    }
  }
  auto finished = finalize(*ctx.store, id, output->dir, track_rows(output->tracks), output->duration_ms, *root);
  if (!finished) return std::unexpected(finished.error());
  ctx.hooks.schedule_transcode(id);
  return finished;
}

CommandResult<void> recording_pause(RecordingState& state, const std::string& id) { return state.pause(id); }
CommandResult<void> recording_resume(RecordingState& state, const std::string& id) { return state.resume(id); }

}  // namespace ostrel::recorder
