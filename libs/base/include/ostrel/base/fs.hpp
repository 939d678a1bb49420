// File helpers shared by every module: atomic replacement, path guards, and the one
// check for identifiers used as file names.
#pragma once

#include "ostrel/base/io.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrel::fs {

namespace stdfs = std::filesystem;

// Writes `bytes` to a temporary file beside `path` (named `temporary_name`, by default
// its name plus ".tmp"), syncs it, renames it over `path` and syncs the folder, so `path`
// is never seen half-written. The folder must be the user's own and not a symbolic link;
// the temporary is always created afresh with `mode` (whatever was left at its name,
// a link included, is removed, never written through) and removed when the write fails.
// The mode is the user's alone unless asked otherwise.
IoResult<void> write_atomic(const stdfs::path& path, std::string_view bytes, unsigned mode = 0600,
                            std::string_view temporary_name = {});

// The folder, opened without following a link, when it is the user's own: a descriptor
// for the *at calls, closed by the caller.
IoResult<int> open_own_folder(const stdfs::path& dir);

// Syncs a folder, so that a rename inside it survives a crash.
IoResult<void> sync_dir(const stdfs::path& dir);

// Syncs a file that another program wrote, before it is renamed into place.
IoResult<void> sync_file(const stdfs::path& path);

// True when `path` lies strictly below `root` after both are made canonical
// (symbolic links resolved). A path that cannot be resolved is an error.
IoResult<bool> is_inside(const stdfs::path& path, const stdfs::path& root);

// As is_inside, and also refuses a path whose last component is a symbolic link:
// for deleting or rewriting stored paths without following links.
IoResult<bool> is_inside_no_follow(const stdfs::path& path, const stdfs::path& root);

// 1 to 128 characters of ASCII letters, digits, "-" and "_".
bool valid_file_id(std::string_view id);

// Takes every permission of the group and of others from `root` and from each folder
// and file below it, following no link (links and what they point at stay as they
// are). Answers the paths it could not tighten; a `root` that does not exist has none.
std::vector<stdfs::path> make_private(const stdfs::path& root);

// Opens the absolute `path` for reading, walking it one component at a time and
// refusing a symbolic link at any of them (ELOOP or ENOTDIR): what opens is the file
// that path names with no link in the way. A descriptor the caller closes.
IoResult<int> open_no_follow(const stdfs::path& path);

// Reads a whole file.
IoResult<std::string> read_file(const stdfs::path& path);

}  // namespace ostrel::fs
