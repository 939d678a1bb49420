// Path texts as the web application's path commands work on them: POSIX rules on the
// text alone (nothing here reads the disk), and the application's base directories
// from the XDG variables and the user's "user-dirs.dirs".
#pragma once

#include "ostrel/host/dirs.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::host::paths {

// "." for an empty path; "." and empty components dropped, ".." folded where it can
// be; one trailing "/" kept; ".." above the root of an absolute path dropped.
std::string normalize(std::string_view path);
// The non-empty pieces joined by "/" and normalized; "." when nothing is left.
std::string join(std::span<const std::string> pieces);
// From the last piece back to the first absolute one, in front of `cwd` when none is
// absolute; normalized, without a trailing "/" (except the root).
std::string resolve(std::span<const std::string> pieces, std::string_view cwd);
// Without the last component: "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last component (trailing "/" ignored), without `suffix` when it ends with it and
// is more than it.
std::string basename(std::string_view path, std::string_view suffix = {});
// The last component's extension with its dot ("a.tar.gz" gives ".gz"); empty when the
// name has no dot after its first character.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The base directories the path commands can resolve.
enum class Directory {
  Audio,
  Cache,
  Config,
  Data,
  LocalData,
  Desktop,
  Document,
  Download,
  Executable,
  Font,
  Home,
  Picture,
  Public,
  Runtime,
  Template,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
};
// By its camelCase name ("appData", "download"); none for another text.
std::optional<Directory> directory_named(std::string_view name);

struct DirectoryInputs {
  std::string_view identifier;  // the application's, for the app* folders
  EnvLookup env;
  // The text of $XDG_CONFIG_HOME/user-dirs.dirs, none when it cannot be read.
  std::optional<std::string> user_dirs;
  std::string executable_dir;  // the folder of the running executable
};

// The directory's absolute path, or why it has none (a variable or entry not set).
std::expected<std::string, std::string> base_directory(Directory directory, const DirectoryInputs& inputs);

}  // namespace ostrel::host::paths
