/*
 * Works on slash-separated path text and names the standard user and application folders, without
 * asking the file system whether they exist. normalize, join and resolve share fold, which removes
 * "." and ".." purely by text, so symbolic links are not followed. base_directory draws on the
 * environment, the user-dirs.dirs text and the executable's folder, all passed in by the caller. A
 * missing home folder travels up unchanged as an error through the helpers.
 */
#include "ostrel/host/components/paths.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace ostrel::host::paths {
namespace {

// Splits at every slash and keeps empty parts: "a/b/" gives "a", "b" and "". The parts are views
// into path, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The components with "." and empty ones dropped and ".." folded.
std::string fold(std::string_view path, bool absolute) {
  std::vector<std::string_view> kept;
  for (auto part : components(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the name before it, but not an earlier ".."; at the root it is dropped.
      // Relative "a/../../b" thus becomes "../b", while absolute "/a/../../b" yields "b", the
      // leading slash being left to the caller.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (auto part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_component(std::string_view path) {
  path = without_trailing_slashes(path);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// "/a/./b/../c/" becomes "/a/c/": a trailing slash is kept, unlike in resolve. An empty path, or a
// relative one that folds to nothing such as "a/..", becomes ".".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  std::string out = fold(path, absolute);
  if (out.empty() && !absolute) out = ".";
  // The root folds to nothing and gets its slash below; adding one here would make it "//".
  if (path.ends_with('/') && !out.empty()) out += '/';
  return absolute ? "/" + out : out;
}

// An absolute piece does not restart the path: "/a" and "/b" give "/a/b". With only empty pieces
// the result is ".".
std::string join(std::span<const std::string> pieces) {
  std::string joined;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return normalize(joined);
}

std::string resolve(std::span<const std::string> pieces, std::string_view cwd) {
  std::string joined;
  bool absolute = false;
  // Goes from the last piece backwards and stops at the first absolute one, as earlier pieces
  // cannot matter: "/a", "/b", "c" gives "/b/c".
  for (auto it = pieces.rbegin(); it != pieces.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    joined = joined.empty() ? *it : *it + "/" + joined;
    absolute = is_absolute(*it);
  }
  if (!absolute) joined = std::string(cwd) + "/" + joined;
  return "/" + fold(joined, true);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  std::string_view trimmed = without_trailing_slashes(path);
  if (trimmed == "/") return "/";
  auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Trims doubled slashes, so "a//b" gives "a". An empty parent means the slash was the leading
  // one, so "/a" gives "/".
  std::string_view parent = without_trailing_slashes(trimmed.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view suffix) {
  std::string_view name = last_component(path);
  // The name must be longer than the suffix: "a.txt" without ".txt" gives "a", but a file named
  // ".txt" keeps its name.
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives nothing, "a.tar.gz"
  // gives ".gz". The name ".." needs its own test because its last dot is at index 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return std::string(name.substr(dot));
}

std::optional<Directory> directory_named(std::string_view name) {
  // The count must equal the number of rows: a spare slot would hold an empty name, which an empty
  // lookup would match.
  static constexpr std::array<std::pair<std::string_view, Directory>, 23> kNames{{
      {"audio", Directory::Audio},
      {"cache", Directory::Cache},
      {"config", Directory::Config},
      {"data", Directory::Data},
      {"localData", Directory::LocalData},
      {"desktop", Directory::Desktop},
      {"document", Directory::Document},
      {"download", Directory::Download},
      {"executable", Directory::Executable},
      {"font", Directory::Font},
      {"home", Directory::Home},
      {"picture", Directory::Picture},
      {"public", Directory::Public},
      {"runtime", Directory::Runtime},
      {"template", Directory::Template},
      {"video", Directory::Video},
      {"resource", Directory::Resource},
      {"temp", Directory::Temp},
      {"appConfig", Directory::AppConfig},
      {"appData", Directory::AppData},
      {"appLocalData", Directory::AppLocalData},
      {"appCache", Directory::AppCache},
      {"appLog", Directory::AppLog},
  }};
  for (const auto& [text, directory] : kNames)
    if (text == name) return directory;
  return std::nullopt;
}

namespace {

using Found = std::expected<std::string, std::string>;

// An absolute folder without ".", ".." or a trailing "/".
std::string clean(std::string_view path) { return "/" + fold(path, true); }

// An unset, empty or relative variable counts as absent, which sends the caller to its fallback or
// its error.
std::optional<std::string> absolute_env(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (!value || !is_absolute(value)) return std::nullopt;  // a relative value is ignored
  return clean(value);
}

Found home(const DirectoryInputs& in) {
  if (auto dir = absolute_env(in.env, "HOME")) return *dir;
  return std::unexpected(std::string("no home folder: HOME is not set"));
}

// An XDG base directory: its variable, else its place under the home folder.
Found xdg(const DirectoryInputs& in, const char* variable, std::string_view below_home) {
  if (auto dir = absolute_env(in.env, variable)) return *dir;
  auto base = home(in);
  if (!base) return base;
  return clean(*base + "/" + std::string(below_home));
}

// One entry of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/sub" or an absolute path; the
// desktop falls back to ~/Desktop, as xdg-user-dirs does.
Found user_dir(const DirectoryInputs& in, std::string_view name) {
  const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
  std::string_view text = in.user_dirs ? std::string_view(*in.user_dirs) : std::string_view();
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The key already includes the opening quote; the length test stops that same quote from also
    // counting as the closing one.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || !line.ends_with('"')) continue;
    std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
    // Accepts "$HOME" and "$HOME/Music" but not "$HOMEX/Music", where a longer name merely begins
    // the same way. A line whose value is neither this nor absolute is passed over and the search
    // goes on.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      auto base = home(in);
      if (!base) return base;
      return clean(*base + std::string(value.substr(5)));
    }
    if (is_absolute(value)) return clean(value);
  }
  if (name == "DESKTOP") {
    auto base = home(in);
    if (!base) return base;
    return *base + "/Desktop";
  }
  return std::unexpected("XDG_" + std::string(name) + "_DIR is not set in user-dirs.dirs");
}

// Takes the base as a Found, so a failed lookup passes straight through and callers need no check
// of their own.
Found app_folder(Found base, std::string_view identifier) {
  if (!base) return base;
  return *base + "/" + std::string(identifier);
}

}  // namespace

Found base_directory(Directory directory, const DirectoryInputs& in) {
  switch (directory) {
    case Directory::Home: return home(in);
    case Directory::Cache: return xdg(in, "XDG_CACHE_HOME", ".cache");
    case Directory::Config: return xdg(in, "XDG_CONFIG_HOME", ".config");
    case Directory::Data:
    case Directory::LocalData: return xdg(in, "XDG_DATA_HOME", ".local/share");
    case Directory::Executable: return xdg(in, "XDG_BIN_HOME", ".local/bin");
    case Directory::Font: {
      auto data = xdg(in, "XDG_DATA_HOME", ".local/share");
      if (!data) return data;
      return *data + "/fonts";
    }
    case Directory::Runtime:
      // There is no place under the home folder to fall back to, so an unusable variable is an
      // error.
      if (auto dir = absolute_env(in.env, "XDG_RUNTIME_DIR")) return *dir;
      return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    case Directory::Temp:
      if (auto dir = absolute_env(in.env, "TMPDIR")) return *dir;
      return std::string("/tmp");
    case Directory::Resource:
      if (in.executable_dir.empty()) return std::unexpected(std::string("the executable's folder is unknown"));
      return in.executable_dir;
    case Directory::Audio: return user_dir(in, "MUSIC");
    case Directory::Desktop: return user_dir(in, "DESKTOP");
    case Directory::Document: return user_dir(in, "DOCUMENTS");
    case Directory::Download: return user_dir(in, "DOWNLOAD");
    case Directory::Picture: return user_dir(in, "PICTURES");
    case Directory::Public: return user_dir(in, "PUBLICSHARE");
    case Directory::Template: return user_dir(in, "TEMPLATES");
    case Directory::Video: return user_dir(in, "VIDEOS");
    case Directory::AppConfig: return app_folder(xdg(in, "XDG_CONFIG_HOME", ".config"), in.identifier);
    case Directory::AppData:
    case Directory::AppLocalData: return app_folder(xdg(in, "XDG_DATA_HOME", ".local/share"), in.identifier);
    case Directory::AppCache: return app_folder(xdg(in, "XDG_CACHE_HOME", ".cache"), in.identifier);
    case Directory::AppLog: {
      auto data = app_folder(xdg(in, "XDG_DATA_HOME", ".local/share"), in.identifier);
      if (!data) return data;
      return *data + "/logs";
    }
  }
  return std::unexpected(std::string("unknown directory"));
}

}  // namespace ostrel::host::paths
