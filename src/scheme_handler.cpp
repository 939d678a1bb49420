/*
 * Makes this executable the handler of the client's link scheme unless the client counts as
 * packaged. That check runs on the caller's thread, the registration as a blocking task whose
 * result goes to report. Failures are only logged, so none of them stops the start.
 */
#include "scheme_handler.hpp"

#include "components/components.hpp"
#include "deep_link.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/host/scheme_handler.hpp"

namespace ostrel::app::scheme_handler {
namespace {

namespace handler = host::scheme_handler;

using Result = std::expected<handler::Registration, std::string>;

void report(const handler::Client& client, const Result& done) {
  if (!done) return log::warn(deep_link::kLogTarget, "无法登记 {} 链接的处理程序: {}", client.scheme, done.error());
  switch (done->outcome) {
    case handler::Outcome::Registered:
      return log::info(deep_link::kLogTarget, "已为本用户登记 {} 链接的处理程序 {}: {}", client.scheme, done->handler,
                       client.executable.string());
    case handler::Outcome::Ours: return;
    case handler::Outcome::Other:
      return log::info(deep_link::kLogTarget, "{} 链接已有处理程序 {}, 保持不变", client.scheme, done->handler);
  }
}

}  // namespace

void register_unless_packaged(host::App& app) {
  auto state = app.states().get<deep_link::DeepLinkState>();
  auto executable = components::own_executable();
  // Without the deep-link state there is no scheme to register, and without the executable's path
  // no program to name.
  if (!state || !executable) return;
  handler::Client client{app.config().identifier, app.config().product_name, *executable, state->scheme};
  if (handler::packaged(client)) return;
  // Both callbacks copy client, since they may run after this function has returned.
  runtime::spawn_blocking_then([client] { return handler::ensure_registered(client); },
                               [client](std::expected<Result, runtime::TaskFailure> done) {
                                 // The outer expected holds the task's own failure, the inner one
                                 // the registration's; report receives both as one Result.
                                 if (done) report(client, *done);
                                 else report(client, std::unexpected(std::string(done.error().what())));
                               },
                               "scheme-handler");
}

}  // namespace ostrel::app::scheme_handler
