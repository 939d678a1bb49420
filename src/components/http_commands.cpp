// "plugin:http|...": requests of the web application. "fetch" checks the request and
// holds it by id; "fetch_send" starts it and answers its head; "fetch_read_body"
// answers the body piece by piece; the cancels end it.
#include "components/components.hpp"
#include "components/resource_table.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/host/components/fetch.hpp"
#include "ostrel/host/url_scope.hpp"
#include "test_ca.hpp"
#include "user_agent.hpp"

namespace ostrel::app::components {
namespace {

using Id = host::ResourceTable::Id;
namespace fetch = host::fetch;

// Upper bound on the connect timeout a request may ask for: two minutes.
constexpr std::chrono::milliseconds kMaxConnectTimeout{120'000};

// The decoded request plus the one setting that belongs to the HTTP client's options, kept apart
// until start builds them.
struct ClientConfig {
  fetch::Request request;
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// {method, url, headers: [[name, value]...], data: [bytes] | null, maxRedirections, connectTimeout (ms)}
std::expected<ClientConfig, std::string> read_config(const json::Value& config) {
  if (!config.is_object()) return std::unexpected(std::string("expected an object"));
  ClientConfig out;
  auto method = field<std::string>(config, "method", "GET");
  auto url = field<std::string>(config, "url", "");
  auto headers = field<std::vector<std::vector<std::string>>>(config, "headers", {});
  auto data = field<std::vector<std::uint8_t>>(config, "data", {});
  // Optional so that "not given" stays distinct from 0, which is passed on as a real limit.
  auto redirections = field<std::optional<unsigned>>(config, "maxRedirections", std::nullopt);
  auto connect = field<std::optional<std::uint64_t>>(config, "connectTimeout", std::nullopt);
  if (!method) return std::unexpected(method.error());
  if (!url) return std::unexpected(url.error());
  if (!headers) return std::unexpected(headers.error());
  if (!data) return std::unexpected(data.error());
  if (!redirections) return std::unexpected(redirections.error());
  if (!connect) return std::unexpected(connect.error());
  // An absent url decodes to the empty string, so this one test covers absent, null and empty.
  if (url->empty()) return std::unexpected(std::string("url: missing"));
  auto read = host::read_scoped_url(*url);
  if (!read) return std::unexpected("url: " + read.error());
  out.request.method = std::move(*method);
  out.request.url = *std::move(read);
  // Pairs are appended in the order given, so a name that appears twice is kept twice. A pair with
  // one or three strings refuses the whole request.
  for (auto& pair : *headers) {
    if (pair.size() != 2) return std::unexpected(std::string("headers: each header is a [name, value] pair"));
    out.request.headers.push_back({std::move(pair[0]), std::move(pair[1])});
  }
  out.request.body.assign(data->begin(), data->end());
  out.request.max_redirections = *redirections;
  // A request for 300000 ms is cut to 120000, while 5000 stays 5000. Without a value the client's
  // own default applies.
  if (*connect) out.connect_timeout = std::min(std::chrono::milliseconds(**connect), kMaxConnectTimeout);
  return out;
}

const auto client_config =
    reader([](const Args& args, const CommandContext& call) -> std::expected<ClientConfig, ArgError> {
      auto value = args.req<json::Value>("clientConfig");
      if (!value) return std::unexpected(value.error());
      auto config = read_config(*value);
      if (!config)
        return std::unexpected(ArgError{host::invalid_args_text(call.command, "clientConfig", config.error())});
      return std::move(*config);
    });

// The shared pointer keeps the request alive for the caller even if its id leaves the table
// meanwhile. An id that belongs to another type of resource is reported as no request.
std::expected<std::shared_ptr<fetch::Fetch>, std::string> held(Id rid) {
  if (auto found = resource_table().get<fetch::Fetch>(rid)) return found;
  return std::unexpected("no request with id " + std::to_string(rid));
}

// Only checks and stores: nothing is sent until "fetch_send" names the id returned here. The scope
// is also given to the stored request, so it is at hand after this call has ended.
std::expected<Id, std::string> start(ClientConfig config, const host::CallScope& scope) {
  if (auto checked = fetch::check_request(config.request, scope, {}); !checked) return std::unexpected(checked.error());
  http::Options options{.user_agent = user_agent::append(""), .ca_file_for_tests = test_ca::file()};
  if (config.connect_timeout) options.connect_timeout = *config.connect_timeout;
  return resource_table().add(std::make_shared<fetch::Fetch>(std::move(options), std::move(config.request), scope));
}

// Headers go out as a list of pairs rather than an object, because an object would merge repeated
// names such as Set-Cookie.
json::Value head_json(const fetch::Head& head, Id rid) {
  json::Value headers = json::Value::array();
  for (const auto& h : head.headers) headers.push_back(json::Value::array({h.name, h.value}));
  return {
      {"status", head.status}, {"statusText", head.status_text}, {"url", head.url}, {"headers", headers}, {"rid", rid}};
}

// The body's id is the request's; it goes from the table once the body has ended.
void drop_later(Id rid) {
  // Handed to the UI loop instead of touching the table from within the request's own callback,
  // which may still be running on that request.
  host::App::on_ui([rid] { resource_table().forget(rid); });
}

// An unknown id is answered at once by the returned error; otherwise the answer comes through
// `respond` when the head arrives or the request fails. After a head the id stays held, since
// reading the body needs it.
std::expected<void, std::string> send(Id rid, const Respond& respond) {
  auto request = held(rid);
  if (!request) return std::unexpected(request.error());
  (*request)->send([rid, respond](std::expected<fetch::Head, std::string> head) {
    if (!head) {
      // A failed request has no body to read, so its id is given up here.
      drop_later(rid);
      return respond(std::expected<json::Value, std::string>(std::unexpect, head.error()));
    }
    respond(std::expected<json::Value, std::string>(head_json(*head, rid)));
  });
  return {};
}

// {"data": base64 of the bytes, "done": true once nothing follows}
std::expected<void, std::string> read_body(Id rid, const Respond& respond) {
  auto request = held(rid);
  if (!request) return std::unexpected(request.error());
  (*request)->read([rid, respond](std::expected<fetch::Chunk, std::string> chunk) {
    // Both the last piece and an error end the body, so either one releases the id.
    if (!chunk || chunk->done) drop_later(rid);
    if (!chunk) return respond(std::expected<json::Value, std::string>(std::unexpect, chunk.error()));
    respond(std::expected<json::Value, std::string>(
        json::Value{{"data", base64::encode(chunk->bytes)}, {"done", chunk->done}}));
  });
  return {};
}

// Serves both cancel commands, before and after the head. Once the body has ended and its id has
// been dropped, a cancel answers the error.
std::expected<void, std::string> cancel(Id rid) {
  if (!resource_table().close(rid)) return std::unexpected("no request with id " + std::to_string(rid));
  return {};
}

}  // namespace

void register_http(CommandTable& table) {
  table.sync("plugin:http|fetch", bind(start, client_config, call_scope));
  table.deferred("plugin:http|fetch_send", bind(send, req<Id>("rid"), responder));
  table.deferred("plugin:http|fetch_read_body", bind(read_body, req<Id>("rid"), responder));
  table.sync("plugin:http|fetch_cancel", bind(cancel, req<Id>("rid")));
  table.sync("plugin:http|fetch_cancel_body", bind(cancel, req<Id>("rid")));
}

}  // namespace ostrel::app::components
