// The loopback media server, asked over real sockets as the web view's player asks it.
#include "ostrel/host/media_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;

// What a page reading a file over the server's WebSocket saw.
struct SocketRead {
  guint refused = 0;  // the handshake's status when the server would not upgrade
  std::string bytes;
  // Size of each frame in order of arrival; its length also tells how many frames came.
  std::vector<std::size_t> frames;
  gushort close_code = 0;
  // Set when the time bound ended the read; the other fields then hold only what had arrived so
  // far.
  bool timed_out = false;
};

// Reads one file over a WebSocket with a real libsoup client, as the page does: every frame
// is answered once it was taken. Held, the client answers nothing until `hold` frames
// arrived, then runs `after_hold`, answers them all and goes on as the page does.
SocketRead read_socket(const std::string& url, const std::string& origin, const std::string& host = {},
                       std::size_t hold = 0, std::function<void()> after_hold = {}) {
  // The state that the callbacks below reach through their user data. It lives on this function's
  // stack, so nothing may still point to it when the function returns.
  struct Run {
    SocketRead out;
    // Ends the loop; set by a refused handshake, a closed connection or the time bound.
    bool done = false;
    std::size_t hold = 0;
    std::function<void()> after_hold;
    // Borrowed from the smart pointer in the block below; the connect callback needs it to read
    // the refusal's status.
    SoupMessage* msg = nullptr;
    // An owned reference from the connect call, released by hand after the loop.
    SoupWebsocketConnection* connection = nullptr;
  } run;
  run.hold = hold;
  run.after_hold = std::move(after_hold);
  GMainContext* context = g_main_context_new();
  // The context is pushed before the session is made, so that the session's asynchronous work is
  // dispatched by the loop below and not by the default context, which nobody runs here.
  g_main_context_push_thread_default(context);
  {
    g_autoptr(SoupSession) session = soup_session_new();
    g_autoptr(SoupMessage) msg = soup_message_new("GET", url.c_str());
    run.msg = msg;
    // Overrides only the header: the connection still goes to the loopback address while the
    // request names another host.
    if (!host.empty()) soup_message_headers_replace(soup_message_get_request_headers(msg), "Host", host.c_str());
    soup_session_websocket_connect_async(
        session, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* run = static_cast<Run*>(data);
          g_autoptr(GError) error = nullptr;
          run->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
          // No connection means that the server answered the handshake with an ordinary HTTP
          // status, such as 403, which is kept on the message.
          if (!run->connection) {
            run->out.refused = soup_message_get_status(run->msg);
            run->done = true;
            return;
          }
          // Zero lifts the limit. libsoup's default for incoming messages is 128 KiB, and a larger
          // frame would make the client itself close the connection.
          g_object_set(run->connection, "max-incoming-payload-size", guint64{0}, nullptr);
          g_signal_connect(run->connection, "message",
                           G_CALLBACK(+[](SoupWebsocketConnection* c, gint, GBytes* frame, gpointer data) {
                             auto* run = static_cast<Run*>(data);
                             gsize size = 0;
                             const auto* bytes = static_cast<const char*>(g_bytes_get_data(frame, &size));
                             run->out.bytes.append(bytes, size);
                             run->out.frames.push_back(size);
                             const auto taken = run->out.frames.size();
                             // While holding, frames are only collected; the missing answers are
                             // what stops the server once its window is used up.
                             if (taken < run->hold) return;
                             // Runs before any answer is sent, so a change made here is in place
                             // before the server learns that it has room for more.
                             if (taken == run->hold && run->after_hold) run->after_hold();
                             // Makes up for the held answers in one go. With hold 8, frames 1 to 7
                             // return above, frame 8 sends eight answers, and frame 9 sends one.
                             // With hold 0 the count never equals hold, so each frame gets one
                             // answer.
                             for (auto i = taken == run->hold ? taken : 1; i > 0; --i)
                               soup_websocket_connection_send_text(c, "");
                           }),
                           run);
          g_signal_connect(run->connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                             auto* run = static_cast<Run*>(data);
                             run->out.close_code = soup_websocket_connection_get_close_code(c);
                             run->done = true;
                           }),
                           run);
        },
        &run);
    // Bounds the whole read. The source is attached to the private context by hand, because
    // g_timeout_add would put it on the default one.
    g_autoptr(GSource) bound = g_timeout_source_new_seconds(120);
    g_source_set_callback(
        bound,
        [](gpointer data) {
          auto* run = static_cast<Run*>(data);
          run->out.timed_out = run->done = true;
          return G_SOURCE_REMOVE;
        },
        &run, nullptr);
    g_source_attach(bound, context);
    while (!run.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    if (run.connection) {
      // The handlers carry the address of run, so they go before the reference is dropped; an
      // event dispatched later must not reach them.
      g_signal_handlers_disconnect_by_data(run.connection, &run);
      g_object_unref(run.connection);
    }
  }
  // With the session gone, this runs whatever its end left queued, before the context itself is
  // released.
  while (g_main_context_iteration(context, FALSE)) {}
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return run.out;
}

std::string socket_url(const std::string& http_url) { return "ws://" + http_url.substr(std::string("http://").size()); }

// Gives each test its own folder tree, a server limited to the recordings folder within it, and an
// HTTP client connected to that server's port.
class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; what an earlier run with the
    // same id left behind is removed next.
    root_ = stdfs::temp_directory_path() / ("media-server-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    // The space here and the # in the file's name are deliberate: both must be percent-encoded in
    // a URL, so the server has to decode the path to find the file.
    stdfs::create_directories(root_ / "data/recordings/r 1");
    stdfs::create_directories(root_ / "outside");
    // A thousand bytes that run through the alphabet, so a range that starts a few bytes off shows
    // up in the comparison.
    for (int i = 0; i < 1000; ++i) body_ += static_cast<char>('a' + i % 26);
    std::ofstream(root_ / "data/recordings/r 1/mixed#1.wav", std::ios::binary) << body_;
    std::ofstream(root_ / "outside/secret") << "secret";
    // $APPDATA stands for the data folder given here, which leaves the sibling folder "outside"
    // beyond the pattern's reach.
    scope_ = AssetScope({"$APPDATA/recordings/**"}, root_ / "data");
    auto server = MediaServer::start(scope_, "app://localhost");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // The port follows the last colon; searching from the front would find the one after http.
    auto port = server_->origin().substr(server_->origin().rfind(':') + 1);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(port));
    client_->set_read_timeout(std::chrono::seconds(5));
  }
  void TearDown() override {
    // Taken down in the reverse of set-up: the client, then the server, then the files it was
    // serving.
    client_.reset();
    server_.reset();
    stdfs::remove_all(root_);
  }
  // The base is either base_url, which has the token after the origin, or the origin alone.
  // Cutting the origin's length leaves the token's path or nothing, so the same function builds
  // requests with and without a token.
  std::string path_of(const std::string& base) {
    return base.substr(server_->origin().size()) + (root_ / "data/recordings").string() + "/r%201/mixed%231.wav";
  }
  stdfs::path root_;
  std::string body_;
  AssetScope scope_;
  std::unique_ptr<MediaServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(Media, ServesTheWholeFileAndEachRangeWithItsExactLength) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // Both ends of a range are included, so 10-19 is ten bytes. An end past the file is cut to 999,
  // and -100 means the last hundred bytes, from 900. A start at 1000 equals the size and already
  // lies outside, which gives 416 with only the size in Content-Range.
  const std::vector<Case> cases{
      {"", 200, "", body_},
      {"bytes=0-", 206, "bytes 0-999/1000", body_},
      {"bytes=10-19", 206, "bytes 10-19/1000", body_.substr(10, 10)},
      {"bytes=990-5000", 206, "bytes 990-999/1000", body_.substr(990)},
      {"bytes=-100", 206, "bytes 900-999/1000", body_.substr(900)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=5000-6000", 416, "bytes */1000", ""},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto res = client_->Get(path_of(server_->base_url()), headers);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    // Holds for the refused ranges as well, whose empty body must be announced as length 0.
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "audio/wav") << c.range;
    }
  }
  auto head = client_->Head(path_of(server_->base_url()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "1000");
  EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
}

TEST_F(Media, StreamsAFileOfManyChunksWholeAndByRange) {
  std::string big;
  // The bytes repeat every 251 positions, a length that does not divide a power of two, so a chunk
  // sent twice or out of place does not look like its neighbour.
  for (int i = 0; i < 300'000; ++i) big += static_cast<char>(i * 7 % 251);
  std::ofstream(root_ / "data/recordings/r 1/long.wav", std::ios::binary) << big;
  const std::string path =
      server_->base_url().substr(server_->origin().size()) + (root_ / "data/recordings").string() + "/r%201/long.wav";
  struct Case {
    std::string range;
    std::string body;
  };
  // The first range is 200000 - 65000 + 1 = 135001 bytes; the last 70000 bytes of 300000 begin at
  // 230000.
  const std::vector<Case> cases{
      {"", big},
      {"bytes=65000-200000", big.substr(65000, 135001)},
      {"bytes=-70000", big.substr(230000)},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto res = client_->Get(path, headers);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->body.size(), c.body.size()) << c.range;
    // Compared as a bool so that a failure does not print hundreds of thousands of bytes.
    EXPECT_TRUE(res->body == c.body) << c.range;
  }
}

// The player asks over a plain socket here, so the test sees exactly when the answer ends.
TEST_F(Media, AFileThatShrinksMidAnswerEndsTheAnswerEarly) {
  const auto file = root_ / "data/recordings/r 1/growing.wav";
  // Large enough that the socket buffers cannot take the whole answer, so the server is still
  // reading the file when it shrinks.
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  std::ofstream(file, std::ios::binary).close();
  stdfs::resize_file(file, kSize);
  const std::string path = server_->base_url().substr(server_->origin().size()) + (root_ / "data/recordings").string() +
                           "/r%201/growing.wav";
  const auto host = server_->origin().substr(std::string("http://").size());
  const int port = std::stoi(host.substr(host.rfind(':') + 1));

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Turns an answer that never ends into a failed recv after ten seconds instead of a test that
  // hangs.
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buffer[64 * 1024];
  ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(got, 0);
  // 32 * 1024 * 1024 is 33554432: the full length is promised before the file shrinks, so the
  // server can no longer correct it and can only end the connection.
  ASSERT_NE(std::string_view(buffer, static_cast<std::size_t>(got)).find("Content-Length: 33554432"),
            std::string_view::npos);
  std::size_t received = static_cast<std::size_t>(got);
  stdfs::resize_file(file, 1024 * 1024);
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::size_t>(got);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Zero is an orderly end of the connection; -1 would be the timeout or another error.
  EXPECT_EQ(got, 0) << "the answer did not end: " << std::strerror(error);
  EXPECT_LT(received, kSize);
}

TEST_F(Media, RefusesWithoutTheTokenOutsideTheScopeAndUnderAnotherHostName) {
  const auto token_path = server_->base_url().substr(server_->origin().size());
  struct Case {
    std::string what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // The wrong token has the length of the real one, so only its value differs. A missing or wrong
  // token gives 404, a path beyond the scope or a foreign Host gives 403, and an encoded NUL gives
  // 400. Joining paths keeps the ".." parts as written, so the climb is in the request itself.
  const std::vector<Case> cases{
      {"no token", path_of(server_->origin()), {}, 404},
      {"another token", "/" + std::string(token_path.size() - 1, 'f') + path_of(server_->origin()), {}, 404},
      {"outside the scope", token_path + (root_ / "outside/secret").string(), {}, 403},
      {"climbing out", token_path + (root_ / "data/recordings/../../outside/secret").string(), {}, 403},
      {"an encoded NUL", token_path + (root_ / "data/recordings").string() + "/x%00.wav", {}, 400},
      {"a rebound host name", path_of(server_->base_url()), {{"Host", "attacker.example:80"}}, 403},
  };
  for (const auto& c : cases) {
    auto res = client_->Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // The file beyond the scope contains this word, so not even an error body may carry its
    // content.
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.what;
  }
}

TEST_F(Media, SendsAWholeFileOverASocketInFramesOfAtMostOneMebibyte) {
  std::string big;
  // Five bytes over three mebibytes, so the file does not divide evenly into full frames.
  for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) big += static_cast<char>(i * 7 % 251);
  // An empty file still has to upgrade and close normally; the small one fits in one frame, and
  // the long one needs several.
  const std::vector<std::pair<std::string, std::string>> files{
      {"empty.wav", ""}, {"small.wav", body_}, {"long.wav", big}};
  for (const auto& [name, content] : files) {
    std::ofstream(root_ / "data/recordings/r 1" / name, std::ios::binary) << content;
    const auto read = read_socket(
        socket_url(server_->base_url()) + (root_ / "data/recordings").string() + "/r%201/" + name, "app://localhost");
    ASSERT_FALSE(read.timed_out) << name;
    EXPECT_EQ(read.refused, 0u) << name;
    EXPECT_EQ(read.close_code, SOUP_WEBSOCKET_CLOSE_NORMAL) << name;
    EXPECT_EQ(read.bytes.size(), content.size()) << name;
    EXPECT_TRUE(read.bytes == content) << name;
    for (auto size : read.frames) EXPECT_LE(size, MediaServer::kSocketFrameBytes) << name;
  }
}

TEST_F(Media, RefusesASocketWithoutTheTokenOutsideTheScopeOrFromAnotherOrigin) {
  const auto base = socket_url(server_->base_url());
  const auto origin_only = socket_url(server_->origin());
  const auto token_path = server_->base_url().substr(server_->origin().size());
  const auto file = (root_ / "data/recordings").string() + "/r%201/mixed%231.wav";
  struct Case {
    std::string what;
    std::string url;
    std::string origin;
    std::string host;
    guint status;
  };
  // The same refusals as over plain HTTP, plus a missing file and a foreign origin. The origin
  // matters because browsers let a page open a WebSocket to another host and merely state where
  // the page came from, so the server has to compare it.
  const std::vector<Case> cases{
      {"no token", origin_only + file, "app://localhost", "", 404},
      {"another token", origin_only + "/" + std::string(token_path.size() - 1, 'f') + file, "app://localhost", "", 404},
      {"outside the scope", base + (root_ / "outside/secret").string(), "app://localhost", "", 403},
      {"climbing out", base + (root_ / "data/recordings/../../outside/secret").string(), "app://localhost", "", 403},
      {"an encoded NUL", base + (root_ / "data/recordings").string() + "/x%00.wav", "app://localhost", "", 400},
      {"a missing file", base + (root_ / "data/recordings").string() + "/r%201/none.wav", "app://localhost", "", 404},
      {"a rebound host name", base + file, "app://localhost", "attacker.example:80", 403},
      {"another origin", base + file, "http://attacker.example", "", 403},
  };
  for (const auto& c : cases) {
    const auto read = read_socket(c.url, c.origin, c.host);
    ASSERT_FALSE(read.timed_out) << c.what;
    // The status of the refused handshake; a value of 0 would mean that the server upgraded the
    // connection.
    EXPECT_EQ(read.refused, c.status) << c.what;
    EXPECT_TRUE(read.bytes.empty()) << c.what;
  }
}

// The server reads a frame only when the page has room for it: the client answers nothing
// until a whole window arrived and changes the file's size then, so every frame after
// the window is read from the changed file.
TEST_F(Media, ASocketSendsTheSizeTheFileHadWhenOpenedOrSaysItShrank) {
  const auto file = root_ / "data/recordings/r 1/changing.wav";
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  constexpr auto kWindow = static_cast<std::size_t>(MediaServer::kSocketWindow);
  const auto url = socket_url(server_->base_url()) + (root_ / "data/recordings").string() + "/r%201/changing.wav";
  struct Case {
    std::string what;
    std::uintmax_t new_size;
    gushort close_code;
    std::size_t frames;
  };
  // After shrinking to 1 MiB nothing is left to read past the window, so exactly the window's
  // frames arrive and the close reports a server error. After growing, the added 5 MiB are not
  // sent: the count is the opening size divided by the frame size.
  const std::vector<Case> cases{
      {"shrinks", 1024 * 1024, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, kWindow},
      {"grows", kSize + 5 * 1024 * 1024, SOUP_WEBSOCKET_CLOSE_NORMAL, kSize / MediaServer::kSocketFrameBytes},
  };
  for (const auto& c : cases) {
    // Emptied and then extended, so the second case starts again from the opening size and not
    // from what the first left behind.
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    stdfs::resize_file(file, kSize);
    // The change runs inside read_socket, at the moment a whole window has arrived and none of it
    // has been answered.
    const auto read = read_socket(url, "app://localhost", {}, kWindow, [&] { stdfs::resize_file(file, c.new_size); });
    ASSERT_FALSE(read.timed_out) << c.what;
    EXPECT_EQ(read.close_code, c.close_code) << c.what;
    EXPECT_EQ(read.frames.size(), c.frames) << c.what;
    EXPECT_EQ(read.bytes.size(), c.frames * MediaServer::kSocketFrameBytes) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::host
