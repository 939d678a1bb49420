/*
 * Turns the generated configuration into the context the host starts with. The build runs on a
 * separate thread with a large stack, while the caller waits and then takes the result or an error
 * text. The version text must parse as a semantic version, or the build throws and the thread
 * wrapper turns that into its error.
 */
#include "context.hpp"

#include "ostrel/base/thread.hpp"
#include "ostrel/host/shell_tables.hpp"

#include <pthread.h>

#include <charconv>
#include <exception>
#include <stdexcept>
#include <optional>

namespace ostrel::app {

namespace {

// A decimal number without sign or leading zeros: "0" and "10" pass, "01" and "" don't. Text left
// over after the digits and values beyond 64 bits are refused too.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semver(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may hold a dash itself: in "1.0.0+a-b" the dash
  // must not start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1)), minor = number(text.substr(d1 + 1, d2 - d1 - 1)),
       patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_string(const SemanticVersion& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += "-" + v.pre_release;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::string deep_link_scheme(const host::PluginSettings& plugins) {
  auto it = plugins.find("deep-link");
  if (it == plugins.end()) return "";
  const json::Value* schemes = nullptr;
  if (auto d = it->second.find("desktop"); d != it->second.end() && d->is_object())
    if (auto s = d->find("schemes"); s != d->end()) schemes = &*s;
  // The order matters: the list is known to be a non-empty array before its first element is
  // looked at.
  if (!schemes || !schemes->is_array() || schemes->empty() || !(*schemes)[0].is_string()) return "";
  return (*schemes)[0].get<std::string>();
}

AppContext build_context(const host::AssetTable& assets) {
  const host::ShellTables& tables = generated::shell_tables();
  AppContext context;
  // Assigns just the configuration part of the shell; the assets, authority and icon are filled in
  // after it. The assets are kept as a pointer, so the table must outlive the context.
  static_cast<host::ShellConfig&>(context.shell) = generated::shell_config();
  context.shell.assets = &assets;
  context.shell.authority = host::AccessAuthority(tables.manifests, tables.grants);
  context.shell.default_window_icon = tables.default_window_icon;
  auto version = parse_semver(context.shell.version);
  if (!version) throw std::runtime_error("the version " + context.shell.version + " is not a semantic version");
  context.package = PackageIdentity{context.shell.product_name, std::move(*version), tables.authors, tables.description,
                                    tables.package_name};
  return context;
}

std::expected<AppContext, std::string> build_context_on_own_thread(const host::AssetTable& assets) {
  struct Job {
    const host::AssetTable* assets;
    std::optional<AppContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  // The thread works on job, which lives on this function's stack; that holds because the function
  // joins the thread before it returns.
  int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        thread::set_current_name("app-context-build");
        // An exception that left the thread function would end the process, so it becomes an empty
        // context, which the caller reports.
        try {
          j->context = build_context(*j->assets);
        } catch (const std::exception&) {
          j->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // Without a started thread there is nothing to join.
  if (started != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(std::string("the generated application context failed during creation"));
  return std::move(*job.context);
}

}  // namespace ostrel::app
