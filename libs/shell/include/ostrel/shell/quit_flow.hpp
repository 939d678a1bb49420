// Whether quitting must ask first, and the confirmation's texts.
#pragma once

#include "ostrel/shell/labels.hpp"
#include "ostrel/store/upload.hpp"

#include <optional>
#include <span>
#include <string>

namespace ostrel::shell {

// Of every user's upload tasks, only one being uploaded or processed holds the quit.
bool upload_in_progress(std::span<const store::UploadTask> tasks);

struct QuitPrompt {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;
};

// None: nothing is in progress, quit at once. Otherwise the dialog: the recording's text,
// the upload's, or both separated by a blank line.
std::optional<QuitPrompt> quit_prompt(const Labels& labels, bool recording_active, bool uploading);

}  // namespace ostrel::shell
