/*
 * Reports, installs, selects and removes the ffmpeg that the media code runs. The first three look
 * the program up anew through find_ffmpeg or locate, so their answers show what works at that
 * moment. An installation claims the shared MediaState first and holds it through a guard until
 * its closing lookup is done. A user's path is proved by running it before the setting is written,
 * and removal is confined to the "ffmpeg" folder below the tools folder.
 */
#include "ostrel/media/commands.hpp"

#include "ostrel/base/fs.hpp"

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;

// An absent value becomes an explicit null, so the key stays in the object. Both arms name
// json::Value because the conditional needs one common type.
template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

json::Value FfmpegStatus::to_json() const {
  json::Value v = json::Value::object();
  v["location"] = location ? location->to_json() : json::Value(nullptr);
  v["canInstall"] = can_install;
  v["installVersion"] = or_null(install_version);
  v["installSize"] = or_null(install_size);
  v["license"] = or_null(license);
  v["downloadedFrom"] = or_null(downloaded_from);
  v["settingsPath"] = or_null(settings_path);
  v["installing"] = installing;
  return v;
}

FfmpegStatus ffmpeg_status(bool installing, const stdfs::path& tools_dir,
                           const std::optional<std::string>& settings_path, const Manifest& manifest,
                           const SystemCandidates& system) {
  FfmpegStatus status;
  status.installing = installing;
  status.settings_path = settings_path;
  status.location = find_ffmpeg(tools_dir, settings_path, manifest, system);
  if (auto entry = manifest.current()) {
    // The install fields are set together or not at all: without an installable entry for this
    // platform they keep their defaults.
    if (entry->installable()) {
      status.can_install = true;
      status.install_version = entry->version;
      status.install_size = entry->download_size;
      status.license = entry->license;
    }
    // A copy installed by a build that had the published digests is still used.
    if (status.location && status.location->source == FfmpegSource::Managed)
      status.downloaded_from = managed_origin(tools_dir, entry->version);
  }
  return status;
}

CommandResult<Location> ffmpeg_install(MediaState& state, const InstallRequest& request) {
  // This comes before the guard: on a refusal the guard's destructor would end the installation
  // that is already running.
  if (auto begun = state.begin_install(); !begun) return std::unexpected(begun.error());
  InstallGuard guard(state);
  auto entry = request.manifest.current();
  if (!entry) return std::unexpected(entry.error().to_command_error());
  auto on_progress = [&](const Progress& p) {
    if (request.emit) request.emit(kProgressEvent, install_progress_event(p).to_json());
  };
  // begin_install has already cleared the flag. Clearing it again here would lose a cancel request
  // made since then.
  auto cancel = state.cancel_flag();
  auto installed = install(*entry, request.manifest.urls(*entry), request.tools_dir, on_progress, *cancel,
                           request.user_agent, request.download);
  if (!installed) return std::unexpected(installed.error().to_command_error());
  std::optional<stdfs::path> settings;
  // Read after the download, so a path the user stored while it ran takes part in the lookup.
  if (request.read_settings_path)
    if (auto stored = request.read_settings_path()) settings = *stored;
  auto found = locate(settings, request.tools_dir, entry->version, request.system);
  if (!found) return std::unexpected(CommandError{"media.not_installed", "安装完成但找不到 ffmpeg"});
  return *found;
}

CommandResult<std::optional<Location>> ffmpeg_set_path(
    const std::optional<std::string>& path, const stdfs::path& tools_dir, const Manifest& manifest,
    const std::function<CommandResult<void>(const std::optional<std::string>&)>& write_setting,
    const SystemCandidates& system) {
  // No path means going back to automatic lookup. The setting is cleared first, and an empty
  // result still counts as success here.
  if (!path) {
    if (auto written = write_setting(std::nullopt); !written) return std::unexpected(written.error());
    auto entry = manifest.current();
    return locate(std::nullopt, tools_dir, entry ? std::optional(entry->version) : std::nullopt, system);
  }
  // An empty text is no path: it would otherwise name the working folder. A NUL byte
  // would make what runs differ from what is stored.
  const bool usable = !path->empty() && path->find('\0') == std::string::npos;
  auto found = usable ? locate(stdfs::path(*path), tools_dir, std::nullopt, system) : std::nullopt;
  // locate falls through to system copies when the given path does not work, so a result alone
  // proves nothing; its source must be the path that was asked for.
  if (!found || found->source != FfmpegSource::Settings)
    return std::unexpected(CommandError{"media.invalid_path", "这个路径下没有可运行的 ffmpeg"});
  if (auto written = write_setting(*path); !written) return std::unexpected(written.error());
  return found;
}

CommandResult<void> ffmpeg_remove(const stdfs::path& tools_dir) {
  const stdfs::path managed_root = tools_dir / "ffmpeg";
  std::error_code ec;
  auto status = stdfs::symlink_status(managed_root, ec);
  // Nothing to remove is a success, so a second call does no harm.
  if (ec || !stdfs::exists(status)) return {};
  if (stdfs::is_symlink(status)) {
    // Whatever the link points at is not ours to delete.
    if (stdfs::remove(managed_root, ec); ec) return std::unexpected(CommandError::io(IoError::from(ec)));
    return {};
  }
  // remove_all deletes recursively, so the folder's place inside tools_dir is checked right before
  // it, without following links.
  auto inside = fs::is_inside_no_follow(managed_root, tools_dir);
  if (!inside) return std::unexpected(CommandError::io(inside.error()));
  if (!*inside) return std::unexpected(CommandError{"io", "拒绝删除工具目录以外的路径"});
  if (stdfs::remove_all(managed_root, ec); ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  return {};
}

}  // namespace ostrel::media
