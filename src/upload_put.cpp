#include "upload_put.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/transfer/upload_put.hpp"
#include "user_agent.hpp"

namespace ostrel::app::upload_put {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::upload_put";

std::expected<std::filesystem::path, std::string> recordings_dir(host::App& app) {
  recorder::Context ctx;
  if (const auto& dirs = app.dirs()) ctx.data_dir = dirs->data;
  auto dir = recorder::recordings_dir(ctx);
  if (!dir) return std::unexpected(dir.error().message);
  return *dir;
}

void upload_put(const Args& args, const CommandContext& call, Answer answer) {
  auto request = args.req<transfer::PutRequest>("req");
  if (!request) return answer(std::unexpected(request.error()));
  auto state = call.state<transfer::UploadPutState>();
  if (!state) return answer(std::unexpected(state.error()));
  // The URL's query is its signature: only the rest may be logged.
  log::debug(kTarget, "PUT {} bytes to {}", request->length, http::redact(request->url));
  transfer::PutContext context{recordings_dir(call.app), **state, call.app.event_sink(),
                               transfer::PutSettings{.user_agent = user_agent::append}};
  transfer::upload_put(*request, std::move(context), [answer](transfer::UploadResult<transfer::PutResult> result) {
    if (!result) return answer(std::unexpected(result.error().to_command_error()));
    answer(result->to_json());
  });
}

Outcome upload_put_cancel(const Args& args, const CommandContext& call) {
  auto task_id = args.req<std::string>("taskId");
  if (!task_id) return std::unexpected(task_id.error());
  auto state = call.state<transfer::UploadPutState>();
  if (!state) return std::unexpected(state.error());
  (*state)->cancel(*task_id);
  return json::Value();
}

Outcome upload_client_info(const Args&, const CommandContext&) {
  return transfer::client_info(std::string(user_agent::version())).to_json();
}

}  // namespace

void register_commands(CommandTable& table) {
  table.deferred("upload_put", upload_put);
  table.sync("upload_put_cancel", upload_put_cancel);
  table.sync("upload_client_info", upload_client_info);
}

}  // namespace ostrel::app::upload_put
