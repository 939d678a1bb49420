// Uploads against a real S3-compatible server (s3rver from npm) over HTTPS on
// loopback, with URLs signed as the service signs them.
#include "ostrel/transfer/upload_put.hpp"

#include "fixtures.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace ostrel::transfer {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestCa;

// The build passes this folder in as a macro. It holds the `install` script and `s3.js`, which
// node runs for the server and for each helper command.
const std::filesystem::path kPeer = OSTREL_S3_PEER_DIR;

// Runs one `s3.js` command and returns the last line it printed. A failed run or an empty output
// throws here, so that no caller takes an empty string for a URL or an upload ID.
std::string node_out(std::vector<std::string> args) {
  args.insert(args.begin(), (kPeer / "s3.js").string());
  auto r = process::run({.program = "node",
                         .args = args,
                         .deadline = 60s,
                         .out = process::Capture::last(1, 64u << 10),
                         .err = process::Capture::last(1, 64u << 10)});
  // The script's path was put in front, so args[1] is the subcommand, such as `presign`.
  if (!r || !r->success() || r->out.empty())
    throw std::runtime_error("s3.js " + args[1] + " failed: " + (r && !r->err.empty() ? r->err.back() : ""));
  return r->out.back();
}

// s3rver in a temporary folder, stopped (killed) by the test through its runner.
class S3Peer {
 public:
  // Returns once the server has printed its port, and throws if its process ends first or 60 s
  // pass without one.
  explicit S3Peer(const TestCa& ca) {
    testing::run_tool((kPeer / "install").string(), {}, 10min);
    runner_ = std::thread([this, &ca] {
      process::Spec spec{.program = "node",
                         .args = {(kPeer / "s3.js").string(), "serve", (dir_.path / "data").string(), ca.cert.string(),
                                  ca.key.string()},
                         .deadline = 30min,
                         .out = process::Capture::none([this](std::string_view line) {
                           // Other output is skipped. A line "port 4568" gives 4568, the text from
                           // index 5 on.
                           if (!line.starts_with("port ")) return;
                           std::lock_guard lock(mutex_);
                           port_ = std::stoi(std::string(line.substr(5)));
                           cv_.notify_all();
                         }),
                         .err = process::Capture::none()};
      // Blocks this thread for as long as the server lives, until a stop is requested or the
      // deadline passes.
      process::run(spec, stop_.get_token());
      // Wakes the constructor when the server dies early, which would otherwise sit out its 60 s.
      std::lock_guard lock(mutex_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 60s, [&] { return port_ > 0 || ended_; });
    if (port_ <= 0) {
      // `stop` joins the runner, which takes this mutex to set `ended_`, so holding the lock here
      // would deadlock. The call is needed because a throwing constructor runs no destructor, and
      // destroying a joinable thread terminates the program.
      lock.unlock();
      stop();
      throw std::runtime_error("s3rver did not start");
    }
  }
  // The runner is joined before any member goes, since its callbacks use the mutex, the port and
  // the condition variable.
  ~S3Peer() { stop(); }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  void stop() {
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
  }
  TempDir dir_;
  std::stop_source stop_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int port_ = 0;
  bool ended_ = false;
};

class S3UploadTest : public ::testing::Test {
 protected:
  // The tests share one server and its stored objects, so each test needs a key of its own.
  static void SetUpTestSuite() {
    ca = new TestCa();
    peer = new S3Peer(*ca);
  }
  static void TearDownTestSuite() {
    delete peer;
    delete ca;
  }

  S3UploadTest() { std::filesystem::create_directories(recordings / "r1"); }

  PutContext context() {
    return PutContext{recordings, state, events.sink(),
                      PutSettings{.user_agent = test_user_agent, .ca_file_for_tests = ca->ca}};
  }
  // The query is handed over for signing, because an S3 signature covers it: a `partNumber` added
  // to the URL afterwards would make the signature invalid.
  std::string presign(const std::string& method, const std::string& key, std::vector<std::string> query = {}) {
    std::vector<std::string> args{"presign", method, peer->origin(), "/uploads/" + key};
    args.insert(args.end(), query.begin(), query.end());
    return node_out(args);
  }
  std::string stored(const std::string& key) {
    http::Client client({.user_agent = "test", .ca_file_for_tests = ca->ca});
    auto r = client.fetch({.url = presign("GET", key)}, {}, 64u << 20);
    if (!r || r->status != 200) throw std::runtime_error("cannot read back " + key);
    return r->body;
  }

  // Blocks its caller until the upload answers, so parallel uploads need a thread each.
  UploadResult<PutResult> send(const PutRequest& req) {
    return answer_of<UploadResult<PutResult>>([&](PutDone done) { upload_put(req, context(), std::move(done)); });
  }

  static TestCa* ca;
  static S3Peer* peer;
  TempDir tmp;
  // Built from `tmp`, as `file` is built from this, so the three must stay declared in this order.
  std::filesystem::path recordings = tmp.path / "recordings";
  std::filesystem::path file = recordings / "r1" / "upload.mp3";
  UploadPutState state;
  EventRecorder events;
};

TestCa* S3UploadTest::ca = nullptr;
S3Peer* S3UploadTest::peer = nullptr;

TEST_F(S3UploadTest, ASinglePutStoresTheFileAndAnswersItsEntityTag) {
  // 3,158,073 bytes, no multiple of a round block size, so a lost or padded last block would show.
  const std::uint64_t size = (3 << 20) + 12345;
  write_pattern(file, size);
  PutRequest req{"single:1", presign("PUT", "single.mp3"), {{"Content-Type", "audio/mpeg"}}, file.string(), 0, size};
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().code() << ": " << r.error().message();
  ASSERT_TRUE(r->etag);
  EXPECT_TRUE(r->etag->starts_with('"') && r->etag->ends_with('"')) << *r->etag;
  EXPECT_EQ(stored("single.mp3"), pattern_bytes(0, size));
  auto progress = events.payloads("upload://put-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["sent"], size);
}

TEST_F(S3UploadTest, AMultipartUploadOfThreeRangesReassemblesTheFile) {
  // S3 wants at least 5 MiB in each part but the last. The ranges start at 0, 5,242,880 and
  // 10,485,760, and the last one is 777,777 bytes long.
  const std::uint64_t part = 5 << 20, size = 2 * part + 777'777;
  write_pattern(file, size);
  const auto upload_id = node_out({"create", peer->origin(), "/uploads/multi.mp3", ca->ca.string()});

  std::vector<std::future<UploadResult<PutResult>>> parts;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    PutRequest req{"multi:" + std::to_string(n),
                   presign("PUT", "multi.mp3", {"partNumber=" + std::to_string(n), "uploadId=" + upload_id}),
                   {},
                   file.string(),
                   (n - 1) * part,
                   n < 3 ? part : size - 2 * part};
    // `launch::async` makes the three uploads overlap. If an assertion below ends the test early,
    // the futures' destructors still wait for the uploads, which use the fixture.
    parts.push_back(std::async(std::launch::async, [this, req] { return send(req); }));
  }
  std::vector<std::string> complete{"complete", peer->origin(), "/uploads/multi.mp3", ca->ca.string(), upload_id};
  // Futures are read in part order, whichever upload ends first, so the entity tags line up with
  // part numbers 1 to 3.
  for (auto& f : parts) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().code() << ": " << r.error().message();
    ASSERT_TRUE(r->etag);
    complete.push_back(*r->etag);
  }
  node_out(complete);
  EXPECT_EQ(stored("multi.mp3"), pattern_bytes(0, size));

  // Events of the three uploads arrive interleaved. Later ones overwrite earlier ones per task,
  // which leaves each task's final count, and that must equal its own range and not the file's
  // size.
  std::map<std::string, std::uint64_t> last_sent;
  for (const auto& p : events.payloads("upload://put-progress")) last_sent[p["taskId"]] = p["sent"];
  EXPECT_EQ(last_sent,
            (std::map<std::string, std::uint64_t>{{"multi:1", part}, {"multi:2", part}, {"multi:3", size - 2 * part}}));
}

}  // namespace
}  // namespace ostrel::transfer
