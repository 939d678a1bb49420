#include "ostrel/host/media_server.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/host/assets.hpp"
#include "ostrel/host/bridge.hpp"
#include "ostrel/host/glib_ptr.hpp"

#include <libsoup/soup.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
constexpr std::size_t kChunk = 64 * 1024;
// The window keeps the reader's pace the sender's: neither side ever holds more than a few
// frames, and the page still has the next frame at hand when it finished one.
constexpr std::size_t kFrame = MediaServer::kSocketFrameBytes;
constexpr int kWindow = MediaServer::kSocketWindow;
// The opened file of a socket request, kept on its message from the checks to the
// upgrade.
constexpr const char* kAdmittedFile = "ostrel-admitted-file";

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string header(SoupServerMessage* msg, const char* name) {
  const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return value ? value : "";
}

guint status_of(AssetRefusal::Cause cause) {
  switch (cause) {
    case AssetRefusal::Cause::BadPath: return SOUP_STATUS_BAD_REQUEST;
    case AssetRefusal::Cause::Missing:
    case AssetRefusal::Cause::NotAFile: return SOUP_STATUS_NOT_FOUND;
    case AssetRefusal::Cause::Outside: return SOUP_STATUS_FORBIDDEN;
    case AssetRefusal::Cause::Unreadable: return SOUP_STATUS_INTERNAL_SERVER_ERROR;
  }
  return SOUP_STATUS_INTERNAL_SERVER_ERROR;
}

// One response's body, read from the file a chunk at a time as the connection takes it,
// so a long recording never sits in memory whole.
struct Body {
  explicit Body(OpenedAsset file) : in(std::move(file)) {}
  OpenedAsset in;
  std::uint64_t next = 0;
  std::uint64_t left = 0;

  // Appends the next chunk; false once the file has nothing more to give.
  bool append_next(SoupMessageBody* body) {
    if (left == 0) {
      soup_message_body_complete(body);
      return true;
    }
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)), '\0');
    const ssize_t read = ::pread(in.fd(), block.data(), block.size(), static_cast<off_t>(next));
    if (read <= 0) return false;
    const auto got = static_cast<std::size_t>(read);
    next += got;
    left -= got;
    soup_message_body_append(body, SOUP_MEMORY_COPY, block.data(), got);
    return true;
  }

  static void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Body*>(data);
    if (self->append_next(soup_server_message_get_response_body(msg))) return;
    // A file that shrank behind our back ends the response early instead of padding it.
    g_signal_handlers_disconnect_by_data(msg, data);
    delete self;
    g_autoptr(GIOStream) connection = soup_server_message_steal_connection(msg);
    if (connection) g_io_stream_close(connection, nullptr, nullptr);
  }
  static void on_finished(SoupServerMessage* msg, gpointer data) {
    g_signal_handlers_disconnect_by_data(msg, data);
    delete static_cast<Body*>(data);
  }
};

// One file sent whole over a WebSocket, in the header's protocol: each page message takes
// one frame off the window. Once the socket closed, `ended` hands back the stream's owner,
// which goes when the signal's handler returns.
class FileStream {
 public:
  using Ended = std::function<std::unique_ptr<FileStream>(FileStream*)>;
  FileStream(OpenedAsset file, SoupWebsocketConnection* connection, Ended ended)
      : in_(std::move(file)),
        left_(in_.size()),
        connection_(static_cast<SoupWebsocketConnection*>(g_object_ref(connection))),
        ended_(std::move(ended)) {
    g_signal_connect(connection, "message", G_CALLBACK(on_message), this);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), this);
    pump();
  }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() {
    g_signal_handlers_disconnect_by_data(connection_.get(), this);
    if (soup_websocket_connection_get_state(connection_.get()) != SOUP_WEBSOCKET_STATE_CLOSED)
      g_io_stream_close(soup_websocket_connection_get_io_stream(connection_.get()), nullptr, nullptr);
  }

 private:
  // A socket that began to close takes nothing more, neither a frame nor a second close.
  bool open() const { return soup_websocket_connection_get_state(connection_.get()) == SOUP_WEBSOCKET_STATE_OPEN; }

  void pump() {
    while (open() && in_flight_ < kWindow && left_ > 0) {
      if (!send_next()) {
        // A file that shrank behind our back: the page must not take a prefix for the whole.
        soup_websocket_connection_close(connection_.get(), SOUP_WEBSOCKET_CLOSE_SERVER_ERROR,
                                        "the file became shorter while it was read");
        return;
      }
    }
    // The close is sent ahead of frames still queued, so it waits until the page took them all.
    if (open() && left_ == 0 && in_flight_ == 0)
      soup_websocket_connection_close(connection_.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }

  bool send_next() {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kFrame));
    block_.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t read = ::pread(in_.fd(), block_.data() + got, want - got, static_cast<off_t>(next_ + got));
      if (read <= 0) return false;
      got += static_cast<std::size_t>(read);
    }
    soup_websocket_connection_send_binary(connection_.get(), block_.data(), got);
    next_ += got;
    left_ -= got;
    ++in_flight_;
    return true;
  }

  static void on_message(SoupWebsocketConnection*, gint, GBytes*, gpointer data) {
    auto* self = static_cast<FileStream*>(data);
    if (self->in_flight_ == 0) return;
    --self->in_flight_;
    self->pump();
  }
  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* self = static_cast<FileStream*>(data);
    const auto owned = self->ended_(self);
  }

  OpenedAsset in_;
  std::uint64_t next_ = 0;
  std::uint64_t left_;
  int in_flight_ = 0;
  std::vector<char> block_;
  GObjectPtr<SoupWebsocketConnection> connection_;
  Ended ended_;
};

}  // namespace

struct MediaServer::State {
  const AssetScope& scope;
  std::string allowed_origin;
  std::string token;
  std::string host;  // "127.0.0.1:<port>": any other Host header is a rebound name
  std::string origin;
  std::string base_url;
  // The server runs on its own thread and main context, so a slow player never waits
  // on the window's loop, nor the window on the player.
  GlibPtr<GMainContext, g_main_context_unref> context;
  GlibPtr<GMainLoop, g_main_loop_unref> loop;
  GObjectPtr<SoupServer> server;
  std::jthread listener;
  // The sockets sending a file now; only the server's thread touches them.
  std::vector<std::unique_ptr<FileStream>> streams;

  std::expected<OpenedAsset, guint> admit(SoupServerMessage* msg);
  void serve(SoupServerMessage* msg);
  void stream(SoupServerMessage* msg, SoupWebsocketConnection* connection);
};

// The checks every request passes, over HTTP or a socket: the server's own host name, the
// run's token, and a path the asset scope admits. The opened file, or the refusing status.
std::expected<OpenedAsset, guint> MediaServer::State::admit(SoupServerMessage* msg) {
  if (header(msg, "Host") != host) return std::unexpected(SOUP_STATUS_FORBIDDEN);
  // The path as it was sent: it is decoded exactly once, here, as the asset scheme does.
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  const std::string_view target = raw ? raw : "";
  const std::string prefix = "/" + token + "/";
  if (target.size() < prefix.size() || !same_secret(target.substr(0, prefix.size()), prefix))
    return std::unexpected(SOUP_STATUS_NOT_FOUND);
  auto decoded = decode_asset_path(target.substr(prefix.size() - 1));
  if (!decoded) return std::unexpected(SOUP_STATUS_BAD_REQUEST);
  auto file = scope.open(*decoded);
  if (!file) {
    log::warn(kTarget, "refused media {}: {}", decoded->string(), file.error().text);
    return std::unexpected(status_of(file.error().cause));
  }
  return std::move(*file);
}

void MediaServer::State::serve(SoupServerMessage* msg) {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  auto refuse = [&](guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_set_content_length(out, 0);
  };
  const std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") return refuse(SOUP_STATUS_METHOD_NOT_ALLOWED);
  auto file = admit(msg);
  if (!file) return refuse(file.error());
  if (soup_message_headers_header_contains(soup_server_message_get_request_headers(msg), "Upgrade", "websocket")) {
    // No status yet: libsoup checks the handshake and its origin, then hands the socket to stream().
    g_object_set_data_full(G_OBJECT(msg), kAdmittedFile, new OpenedAsset(std::move(*file)),
                           [](gpointer p) { delete static_cast<OpenedAsset*>(p); });
    return;
  }
  const std::uint64_t size = file->size();
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", allowed_origin.c_str());
  auto range = parse_range(header(msg, "Range"), size);
  if (!range) {
    refuse(SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    soup_message_headers_replace(out, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return;
  }
  const ByteRange span = range->value_or(ByteRange{0, size == 0 ? 0 : size - 1});
  const std::uint64_t length = size == 0 ? 0 : span.length();
  const std::string type(content_type(file->path().string()));
  auto body = std::make_unique<Body>(std::move(*file));
  soup_server_message_set_status(msg, *range ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
  if (*range) {
    soup_message_headers_replace(
        out, "Content-Range",
        ("bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" + std::to_string(size)).c_str());
  }
  soup_message_headers_set_content_type(out, type.c_str(), nullptr);
  soup_message_headers_set_content_length(out, static_cast<goffset>(length));
  SoupMessageBody* response = soup_server_message_get_response_body(msg);
  if (method == "HEAD" || length == 0) {
    soup_message_body_complete(response);
    return;
  }
  soup_message_body_set_accumulate(response, FALSE);
  body->next = span.first;
  body->left = length;
  if (!body->append_next(response)) return refuse(SOUP_STATUS_NOT_FOUND);
  // Each written chunk asks for the next; the one after the last completes the body.
  auto* owned = body.release();
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(Body::on_wrote_chunk), owned);
  g_signal_connect(msg, "finished", G_CALLBACK(Body::on_finished), owned);
}

void MediaServer::State::stream(SoupServerMessage* msg, SoupWebsocketConnection* connection) {
  std::unique_ptr<OpenedAsset> file(static_cast<OpenedAsset*>(g_object_steal_data(G_OBJECT(msg), kAdmittedFile)));
  if (!file) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  streams.push_back(std::make_unique<FileStream>(std::move(*file), connection, [this](FileStream* ended) {
    auto it = std::ranges::find_if(streams, [ended](const auto& s) { return s.get() == ended; });
    if (it == streams.end()) return std::unique_ptr<FileStream>();
    auto owned = std::move(*it);
    streams.erase(it);
    return owned;
  }));
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(const AssetScope& scope,
                                                                            std::string allowed_origin) {
  auto state = std::unique_ptr<State>(
      new State{scope, std::move(allowed_origin), new_bridge_token(), {}, {}, {}, {}, {}, {}, {}, {}});
  state->context.reset(g_main_context_new());
  state->loop.reset(g_main_loop_new(state->context.get(), FALSE));
  // The listening socket's source belongs to the context that is the thread's default
  // when it is made.
  g_main_context_push_thread_default(state->context.get());
  state->server.reset(soup_server_new(nullptr, nullptr));  // no options: the defaults
  State* raw = state.get();
  soup_server_add_handler(
      state->server.get(), nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        static_cast<State*>(data)->serve(msg);
      },
      raw, nullptr);
  // Audio does not compress: deflating each frame would only cost the reader time.
  soup_server_remove_websocket_extension(state->server.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_websocket_handler(
      state->server.get(), nullptr, state->allowed_origin.c_str(), nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* connection, gpointer data) {
        static_cast<State*>(data)->stream(msg, connection);
      },
      raw, nullptr);
  const bool listening = soup_server_listen_local(state->server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
  guint port = 0;
  if (listening) {
    g_autoslist(GUri) uris = soup_server_get_uris(state->server.get());
    if (uris) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  }
  g_main_context_pop_thread_default(state->context.get());
  if (!listening || port == 0) return std::unexpected("cannot listen on the loopback interface for local media");
  state->host = "127.0.0.1:" + std::to_string(port);
  state->origin = "http://" + state->host;
  state->base_url = state->origin + "/" + state->token;
  state->listener = thread::spawn("media server", [raw](std::stop_token) {
    g_main_context_push_thread_default(raw->context.get());
    g_main_loop_run(raw->loop.get());
    // Connections still open end here, on the context they were served from.
    soup_server_disconnect(raw->server.get());
    raw->server.reset();
    raw->streams.clear();
    while (g_main_context_iteration(raw->context.get(), FALSE)) {}
    g_main_context_pop_thread_default(raw->context.get());
  });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::MediaServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaServer::~MediaServer() {
  // Quit from inside the loop: a quit that came before the thread began to run it
  // would be forgotten.
  g_autoptr(GSource) quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop.get(), nullptr);
  g_source_attach(quit, state_->context.get());
  if (state_->listener.joinable()) state_->listener.join();
}

const std::string& MediaServer::origin() const { return state_->origin; }
const std::string& MediaServer::base_url() const { return state_->base_url; }

}  // namespace ostrel::host
