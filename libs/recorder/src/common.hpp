// Small pieces shared by the recorder's operations.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/store/error.hpp"
#include "ostrel/store/recording.hpp"
#include "ostrel/store/store.hpp"

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

namespace ostrel::recorder {

template <class T>
CommandResult<T> from_store(store::StoreResult<T> r) {
  if (!r) return std::unexpected(r.error().to_command_error());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// Removes the recording's folder (when it still exists and lies inside the recordings
// folder), then its row.
CommandResult<void> remove_recording(store::Store& store, const store::Recording& recording,
                                     const std::filesystem::path& recordings_dir);

// Records why finishing a recording failed without hiding its audio: while a track
// holds samples the recording stays offered for recovery, otherwise it is failed.
void settle_failed(store::Store& store, const std::string& id, const std::vector<store::TrackRow>& tracks,
                   const std::string& message);

}  // namespace ostrel::recorder
