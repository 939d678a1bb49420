/*
 * Registers the commands that upload a recording with an HTTP PUT, cancel an upload and report the
 * client's info. The upload command gathers the recordings folder, the shared upload state and the
 * event sink into a context and passes it on with the responder. Cancelling goes through that same
 * state, by task id.
 */
#include "upload_put.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/transfer/upload_put.hpp"
#include "test_ca.hpp"
#include "user_agent.hpp"

namespace ostrel::app::upload_put {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::upload_put";

// Without app folders the context keeps its default data_dir. A failure is not reported here: it
// travels as text inside the PutContext.
std::expected<std::filesystem::path, std::string> recordings_dir(host::App& app) {
  recorder::Context ctx;
  if (const auto& dirs = app.dirs()) ctx.data_dir = dirs->data;
  auto dir = recorder::recordings_dir(ctx);
  if (!dir) return std::unexpected(dir.error().message);
  return *dir;
}

void upload_put(const transfer::PutRequest& request, transfer::UploadPutState& state, host::App& app, Respond respond) {
  // The URL's query is its signature: only the rest may be logged.
  log::debug(kTarget, "PUT {} bytes to {}", request.length, url::redacted(request.url));
  transfer::PutContext context{
      recordings_dir(app), state, app.event_sink(),
      transfer::PutSettings{.user_agent = user_agent::append, .ca_file_for_tests = test_ca::file()}};
  transfer::upload_put(request, std::move(context), respond);
}

transfer::ClientInfo client_info() { return transfer::client_info(std::string(user_agent::version())); }

}  // namespace

void register_commands(CommandTable& table) {
  constexpr auto uploads = state<transfer::UploadPutState>;
  // Deferred because upload_put returns nothing; its answer goes through the responder.
  table.deferred("upload_put", bind(upload_put, req<transfer::PutRequest>("req"), uploads, app_handle, responder));
  table.sync("upload_put_cancel", bind(&transfer::UploadPutState::cancel, uploads, req<std::string>("taskId")));
  table.sync("upload_client_info", bind(client_info));
}

}  // namespace ostrel::app::upload_put
