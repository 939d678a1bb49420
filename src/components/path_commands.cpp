// "plugin:path|...": path texts and the application's base directories. Only the
// folder look-up reads anything (user-dirs.dirs); nothing here creates or checks a file.
#include "components/components.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/components/paths.hpp"

#include <filesystem>

namespace ostrel::app::components {
namespace {

namespace paths = host::paths;

// Falls back to "/" when the working directory cannot be read, for instance because it was
// deleted, so resolve still has an absolute base.
std::string working_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

std::string executable_dir() {
  auto executable = own_executable();
  return executable ? executable->parent_path().string() : std::string();
}

// Tells which directories are looked up with the text of user-dirs.dirs; for the others
// resolve_directory does not read that file.
bool is_user_folder(paths::Directory d) {
  using enum paths::Directory;
  return d == Audio || d == Desktop || d == Document || d == Download || d == Picture || d == Public || d == Template ||
         d == Video;
}

// The file lies in the config directory, which is looked up first. That look-up passes no
// user-dirs text, as Config is not a user folder. A missing config directory and an unreadable
// file both give nullopt, so the caller sees no error from here.
std::optional<std::string> user_dirs_text(const host::EnvLookup& env) {
  auto config = paths::base_directory(paths::Directory::Config, {"", env, std::nullopt, ""});
  if (!config) return std::nullopt;
  auto text = fs::read_file(*config + "/user-dirs.dirs");
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The folder, with `path` resolved against it when given.
std::expected<std::string, std::string> resolve_directory(host::App& app, const std::string& name,
                                                          const std::optional<std::string>& path) {
  auto directory = paths::directory_named(name);
  if (!directory) return std::unexpected("unknown base directory: " + name);
  const host::EnvLookup env = process_env();
  std::optional<std::string> user_dirs;
  if (is_user_folder(*directory)) user_dirs = user_dirs_text(env);
  auto base = paths::base_directory(*directory, {app.config().identifier, env, std::move(user_dirs), executable_dir()});
  // A failed look-up is returned with its own error, and an absent or empty path gives the bare
  // directory.
  if (!base || !path || path->empty()) return base;
  const std::string pieces[] = {*base, *path};
  // The base is both the first piece and the directory to resolve against, so the process's
  // working directory plays no part here, unlike in the plain resolve command.
  return paths::resolve(pieces, *base);
}

// The working directory is read anew on each call, so a change of it takes effect at once.
std::string resolve(const std::vector<std::string>& pieces) { return paths::resolve(pieces, working_dir()); }
std::string join(const std::vector<std::string>& pieces) { return paths::join(pieces); }
std::string normalize(const std::string& path) { return paths::normalize(path); }
std::string dirname(const std::string& path) { return paths::dirname(path); }
std::string extname(const std::string& path) { return paths::extname(path); }
bool is_absolute(const std::string& path) { return paths::is_absolute(path); }
// Without an ext, an empty one is passed on.
std::string basename(const std::string& path, const std::optional<std::string>& ext) {
  return paths::basename(path, ext.value_or(""));
}

}  // namespace

void register_path(CommandTable& table) {
  // The readers given to bind stand in the order of the function's parameters: the app, then
  // "directory" as name, then "path". Reordering one side means reordering the other.
  table.sync("plugin:path|resolve_directory",
             bind(resolve_directory, app_handle, req<std::string>("directory"), opt<std::string>("path")));
  table.sync("plugin:path|resolve", bind(resolve, req<std::vector<std::string>>("paths")));
  table.sync("plugin:path|join", bind(join, req<std::vector<std::string>>("paths")));
  table.sync("plugin:path|normalize", bind(normalize, req<std::string>("path")));
  table.sync("plugin:path|dirname", bind(dirname, req<std::string>("path")));
  table.sync("plugin:path|basename", bind(basename, req<std::string>("path"), opt<std::string>("ext")));
  table.sync("plugin:path|extname", bind(extname, req<std::string>("path")));
  table.sync("plugin:path|is_absolute", bind(is_absolute, req<std::string>("path")));
}

}  // namespace ostrel::app::components
