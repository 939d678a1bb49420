#include "context.hpp"

#include "ostrel/base/thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

namespace ostrel::app {

AppContext build_context(const host::AssetTable& assets) {
  AppContext context;
  auto& shell = context.shell;
  shell.identifier = "app.ostrel.client";
  shell.product_name = "Ostrel";
  shell.version = "1.0.0";
  shell.windows = {host::WindowSpec{
      .label = "main", .title = "Ostrel", .width = 1200, .height = 800, .min_width = 960, .min_height = 640,
      .url = "index.html"}};
  shell.csp = {
      {"connect-src", "'self' asset: https: http: wss: ws:"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' data: blob: asset:"},
      {"media-src", "'self' blob: asset: https:"},
      {"script-src", "'self' 'unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  shell.assets = &assets;
  shell.asset_roots = {"recordings", "users/*/audio"};
  context.description = "Ostrel 桌面客户端";
  context.deep_link_scheme = "ostrel";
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
  int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        thread::set_current_name("app-context-build");
        try {
          j->context = build_context(*j->assets);
        } catch (const std::exception&) {
          j->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(std::string("the generated application context failed during creation"));
  return std::move(*job.context);
}

}  // namespace ostrel::app
