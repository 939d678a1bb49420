/*
 * Asks the configured endpoints for an update, remembers the one found, and installs it on a later
 * call. check() validates the settings, fetches, and stores the outcome in pending_; install()
 * takes it out again and hands it to download_verify_install. The two calls meet only in pending_,
 * which mutex_ guards, so install() needs an earlier check() that found something. Inner steps
 * fail with plain text, which these two methods wrap in a CommandError with a code.
 */
#include "ostrel/updater/updater.hpp"

#include "check.hpp"
#include "install.hpp"
#include "ostrel/updater/endpoints.hpp"
#include "ostrel/updater/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace ostrel::updater {
namespace {

CommandError err(std::string_view code, std::string message) { return {std::string(code), std::move(message)}; }

// An absent text becomes a default-made json::Value, so the member is present in the object either
// way.
json::Value or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

http::Client client_for(const Config& config, const std::string& user_agent, bool bounded_total) {
  http::Options options{.user_agent = user_agent,
                        .connect_timeout = config.timeouts.connect,
                        .idle_timeout = config.timeouts.idle,
                        .ca_file_for_tests = config.ca_file_for_tests};
  // Only the check gets a limit on its total time. A package download runs with the connect and
  // idle timeouts alone, as its length depends on the package's size.
  if (bounded_total) options.total_timeout = config.timeouts.check_total;
  return http::Client(std::move(options));
}

// Downloads, verifies and installs; the download folder goes on every way out.
Step<void> download_verify_install(const Config& config, const Update& update, const EventSink& emit,
                                   std::stop_token stop) {
  if (!config.kind) return std::unexpected("这个安装方式不支持自动更新");
  if (*config.kind == PackageKind::AppImage && (!config.appimage || config.appimage->empty()))
    return std::unexpected("找不到正在运行的 AppImage(未设置 APPIMAGE)");
  // Key and signature are both parsed before the folder is made, so a malformed one is refused
  // without any download.
  auto key = minisign::PublicKey::from_base64(config.pubkey);
  if (!key) return std::unexpected(key.error().message);
  auto signature = minisign::Signature::parse(update.package.signature);
  if (!signature) return std::unexpected(signature.error().message);

  // Declared before the descriptor's guard below: locals are destroyed in reverse order, so the
  // descriptor closes first and the folder goes after it.
  auto folder = DownloadFolder::create(config.cache_dir);
  if (!folder) return std::unexpected(folder.error());
  const auto staged = folder->path() / ("package." + std::string(name(*config.kind)));
  auto client = client_for(config, update.user_agent, false);
  if (auto r = download_package(client, update.package.url, staged, config.max_package_bytes, emit, stop); !r) return r;

  // From here on the package is only read through this descriptor (and, for the
  // package manager, from its path in our private folder): what is verified is what is
  // installed.
  int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // With O_NOFOLLOW a symbolic link at the staged path fails here instead of being followed.
  if (fd < 0) return std::unexpected("无法读取安装包: " + IoError::from_errno(errno).message);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  // Must run before the version check below: until it passes, the trusted comment is only text
  // that came with the manifest.
  if (auto v = minisign::verify_fd(*key, *signature, fd); !v) return std::unexpected(v.error().message);
  // A genuine but older package must not pass for the version the manifest announced.
  if (!minisign::has_word(signature->trusted_comment, "version:" + update.version))
    return std::unexpected("签名的可信注释没有写明版本 " + update.version);

  // The dereference relies on the check at the top, which refused an AppImage without a path. The
  // replacement gets no stop token, so a stop request no longer reaches it.
  if (*config.kind == PackageKind::AppImage) return replace_appimage(*config.appimage, fd);
  return run_package_manager(*config.kind, staged, config.timeouts.installer, stop);
}

}  // namespace

json::Value Status::to_json() const {
  json::Value v = json::Value::object();
  v["configured"] = configured;
  v["currentVersion"] = current_version;
  return v;
}

json::Value UpdateInfo::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  v["notes"] = or_null(notes);
  v["date"] = or_null(date);
  return v;
}

json::Value Progress::to_json() const {
  json::Value v = json::Value::object();
  v["done"] = done;
  v["total"] = total ? json::Value(*total) : json::Value();
  return v;
}

// The package and the user agent are left out of what the caller sees; install() reads them from
// pending_.
UpdateInfo Update::info() const {
  return {version, notes, pub_date ? std::optional<std::string>(pub_date->display()) : std::nullopt};
}

Updater::Updater(Config config) : config_(std::move(config)) {}

bool Updater::configured() const { return updater::configured(config_.endpoints, config_.pubkey); }

Status Updater::status() const { return {configured(), config_.current_version}; }

// Success with an empty optional means no update was found, and it clears pending_. An error
// returns before pending_ is touched, so the result of an earlier check can still be installed.
CommandResult<std::optional<UpdateInfo>> Updater::check(std::stop_token stop) {
  if (!configured()) return std::unexpected(err("updater.not_configured", "未配置更新源"));
  if (!http::valid_header({"User-Agent", config_.user_agent}))
    return std::unexpected(err("updater.config", "无效的 User-Agent 请求头"));
  // The parsed key is dropped; this only reports a bad setting now, and not after the user has
  // chosen to install.
  if (auto key = minisign::PublicKey::from_base64(config_.pubkey); !key)
    return std::unexpected(err("updater.config", key.error().message));
  auto current = SemVer::parse(config_.current_version);
  if (!current) return std::unexpected(err("updater.config", "当前版本不是语义化版本: " + config_.current_version));

  auto client = client_for(config_, config_.user_agent, true);
  auto found = fetch_update(client, parse_endpoints(config_.endpoints), *current, platform_keys(config_.kind), stop);
  if (!found) return std::unexpected(err("updater.check", found.error()));

  std::optional<Update> update;
  if (*found) {
    auto& [manifest, package] = **found;
    update = Update{manifest.version, manifest.notes, manifest.pub_date, package, config_.user_agent};
  }
  // Copied out before the move below, which leaves the strings in `update` unspecified.
  std::optional<UpdateInfo> info = update ? std::optional(update->info()) : std::nullopt;
  {
    // Locked for the assignment alone, so the mutex is not held during the network calls.
    std::lock_guard lock(mutex_);
    pending_ = std::move(update);
  }
  return info;
}

CommandResult<void> Updater::install(bool recording_active, const EventSink& emit, std::stop_token stop) {
  if (recording_active) return std::unexpected(err("updater.recording_in_progress", "录音中不能安装更新"));
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    // Taking the update out under the lock means two concurrent calls cannot install the same one.
    // A failed install does not put it back: the next call answers "updater.nothing_pending" until
    // check() finds it again. A refusal because of a recording returns earlier and keeps it.
    update = std::exchange(pending_, std::nullopt);
  }
  if (!update) return std::unexpected(err("updater.nothing_pending", "没有待安装的更新"));
  if (auto r = download_verify_install(config_, *update, emit, stop); !r)
    return std::unexpected(err("updater.install", r.error()));
  // Sent only after the install has succeeded; an empty sink is skipped.
  if (emit) emit(std::string(kReadyEvent), json::Value());
  return {};
}

}  // namespace ostrel::updater
