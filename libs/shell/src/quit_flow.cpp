/*
 * Decides whether quitting needs a confirmation and composes its message from the reasons that
 * apply, with the upload state passed in as a flag.
 */
#include "ostrel/shell/quit_flow.hpp"

#include <algorithm>

namespace ostrel::shell {

bool upload_in_progress(std::span<const store::UploadTask> tasks) {
  return std::any_of(tasks.begin(), tasks.end(), [](const store::UploadTask& t) {
    return t.state == store::UploadState::Uploading || t.state == store::UploadState::Processing;
  });
}

std::optional<QuitPrompt> quit_prompt(const Labels& labels, bool recording_active, bool uploading) {
  if (!recording_active && !uploading) return std::nullopt;
  std::string message;
  if (recording_active) message = labels.quit_recording;
  // The blank line goes in only between two reasons, so a single reason stands alone.
  if (recording_active && uploading) message += "\n\n";
  if (uploading) message += labels.quit_uploading;
  return QuitPrompt{labels.quit_title, std::move(message), labels.quit_confirm, labels.cancel};
}

}  // namespace ostrel::shell
