/*
 * Sorts failed writes into a full disk and other I/O errors by comparing display texts: those made
 * from known errno values serve as patterns, so the comparison holds only while both sides get
 * their text from the same function.
 */
#include "write_failure.hpp"

#include "ostrel/recorder/context.hpp"

#include <cerrno>

namespace ostrel::recorder {
namespace {

std::string io_text(const IoError& error) { return audio::AudioError::io(error).message(); }

bool is_disk_full(const std::string& display_text) {
  for (int err : {ENOSPC, EDQUOT})
    if (display_text == io_text(IoError::from_errno(err))) return true;
  return false;
}

}  // namespace

bool is_track_write_failure(const audio::SessionEvent& event) {
  return event.type == audio::SessionEvent::Type::SourceFailed &&
         event.message.starts_with(io_text(IoError::other("")));
}

CommandError write_failure_error(const std::string& display_text, const std::filesystem::path& folder) {
  if (is_disk_full(display_text)) return {"audio.disk_full", "磁盘已满,无法继续写入录音目录:" + path_text(folder)};
  return {"audio.io", display_text};
}

CommandError audio_error_in(const audio::AudioError& error, const std::filesystem::path& folder) {
  // Errors of other kinds keep their own conversion; only I/O errors are checked for a full disk.
  if (error.kind != audio::AudioError::Kind::Io) return error.to_command_error();
  return write_failure_error(error.message(), folder);
}

}  // namespace ostrel::recorder
