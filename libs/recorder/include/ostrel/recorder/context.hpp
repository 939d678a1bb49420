// What recording control needs from the application: the global store, the one active
// recording, the event sink of the web application, the data folder and the hooks that
// later parts of the program fill in.
#pragma once

#include "ostrel/audio/types.hpp"
#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/store/recording.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::store {
class Store;
}

namespace ostrel::recorder {

class RecordingState;

// Each hook has a default that does nothing or answers none.
struct Hooks {
  // The user whose offline context is open: owner of new recordings and filter of every
  // library query. Never fails.
  std::function<std::optional<std::string>()> current_user_id = [] { return std::nullopt; };
  // Whether meeting detection is enabled is read from the store; only then is this
  // asked, at most once per start, for the window title of the meeting in progress.
  std::function<std::optional<std::string>()> meeting_title = [] { return std::nullopt; };
  // Takes the pending meeting prompt out; true when one was pending.
  std::function<bool()> take_pending_meeting_prompt = [] { return false; };
  // Refreshes tray and widget for a session state (none: no active session). It is
  // called from threads that hold recording locks, so it must post the work to the UI
  // thread and return at once, never wait for it.
  std::function<void(std::optional<audio::SessionState>)> on_session_state = [](auto) {};
  // Starts converting the recording's mixed file to the upload format in the
  // background and returns at once.
  std::function<void(const std::string& recording_id)> schedule_transcode = [](const std::string&) {};
  // A recording that could not go on, because its track files could not be written
  // (a full disk), has been stopped and finished by recording control itself: why it
  // stopped, and the finished recording or what finishing it answered. Called on a
  // blocking-pool thread.
  std::function<void(const CommandError& why, const CommandResult<store::Recording>& outcome)> on_stopped_itself =
      [](const CommandError&, const CommandResult<store::Recording>&) {};
};

struct Context {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<RecordingState> state;
  EventSink emit = [](const std::string&, const json::Value&) {};
  // The application data folder, or the platform's reason why there is none.
  std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("no data folder"));
  Hooks hooks;
};

// "recordings" in the application data folder (not created here), or "app.no_data_dir".
CommandResult<std::filesystem::path> recordings_dir(const Context& ctx);

// A path as stored text: invalid UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace ostrel::recorder
