#include "ostrel/host/media_server.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/host/bridge.hpp"
#include "ostrel/host/assets.hpp"

#include <httplib.h>

#include <fstream>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kWorkers = 4;

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct MediaServer::State {
  const AssetScope& scope;
  std::string allowed_origin;
  std::string token;
  std::string host;  // "127.0.0.1:<port>": any other Host header is a rebound name
  std::string origin;
  std::string base_url;
  httplib::Server server;
  std::jthread listener;

  void serve(const httplib::Request& req, httplib::Response& res);
};

void MediaServer::State::serve(const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&](int status) {
    res.status = status;
    res.set_content("", "text/plain");
  };
  if (req.get_header_value("Host") != host) return refuse(403);
  // The raw target: the path is decoded exactly once, here, as the asset scheme does.
  std::string_view target = req.target;
  if (auto query = target.find_first_of("?#"); query != std::string_view::npos) target = target.substr(0, query);
  const std::string prefix = "/" + token + "/";
  if (target.size() < prefix.size() || !same_secret(target.substr(0, prefix.size()), prefix)) return refuse(404);
  auto decoded = decode_asset_path(target.substr(prefix.size() - 1));
  if (!decoded) return refuse(400);
  auto file = scope.resolve(*decoded);
  if (!file) {
    log::warn(kTarget, "refused media {}: {}", decoded->string(), file.error());
    return refuse(403);
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) return refuse(404);
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Access-Control-Allow-Origin", allowed_origin);
  auto range = parse_range(req.get_header_value("Range"), size);
  if (!range) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  const ByteRange span = range->value_or(ByteRange{0, size == 0 ? 0 : size - 1});
  const std::uint64_t length = size == 0 ? 0 : span.length();
  if (*range) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
                                        std::to_string(size));
  }
  // The library would answer the Range header again, and gets a range past the end
  // wrong (a length beyond the file); the range is answered above.
  const_cast<httplib::Request&>(req).ranges.clear();
  auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
  if (!*in) return refuse(404);
  const std::string type(content_type(file->string()));
  res.set_content_provider(length, type, [in, start = span.first](std::size_t offset, std::size_t want,
                                                                  httplib::DataSink& sink) {
    // A file that shrank behind our back ends the response early instead of padding it.
    std::string block(std::min(want, kChunk), '\0');
    in->clear();
    in->seekg(static_cast<std::streamoff>(start + offset));
    in->read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in->gcount());
    if (got == 0) return false;
    return sink.write(block.data(), got);
  });
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(const AssetScope& scope,
                                                                           std::string allowed_origin) {
  auto state = std::unique_ptr<State>(new State{scope, std::move(allowed_origin), new_bridge_token(), {}, {}, {}, {}, {}});
  state->server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  state->server.set_read_timeout(std::chrono::seconds(10));
  state->server.set_write_timeout(std::chrono::seconds(10));
  State* raw = state.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->serve(req, res); };
  state->server.Get(".*", handler);
  const int port = state->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("cannot listen on the loopback interface for local media");
  state->host = "127.0.0.1:" + std::to_string(port);
  state->origin = "http://" + state->host;
  state->base_url = state->origin + "/" + state->token;
  state->listener = thread::spawn("media server", [raw](std::stop_token) { raw->server.listen_after_bind(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::MediaServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaServer::~MediaServer() {
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

const std::string& MediaServer::origin() const { return state_->origin; }
const std::string& MediaServer::base_url() const { return state_->base_url; }

}  // namespace ostrel::host
