// Test support: HTTP(S) servers on 127.0.0.1 (or another loopback address), built by a test from cpp-httplib, serving
// on their own thread for the life of the object; a gate that stalled handlers wait on;
// a private temporary folder; and a command runner for the tools that make fixtures.
#pragma once

#include "ostrel/base/ids.hpp"
#include "ostrel/base/process.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

template <class Server = httplib::Server>
class Loopback {
 public:
  template <class... Args>
  explicit Loopback(Args&&... args) : server(std::forward<Args>(args)...) {}
  ~Loopback() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Call after the routes are set.
  void start() {
    port = server.bind_to_any_port(address);
    if (port <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() has no effect on a server that has not begun to listen.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://" + authority() + path;
  }
  std::string authority() const { return address + ":" + std::to_string(port); }

  Server server;
  std::string address = "127.0.0.1";  // set before start()
  int port = 0;

 private:
  std::thread thread_;
};

// A loopback port on which nothing listens: bound, then closed.
inline int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Handlers that must hang wait here; the test opens it before the server stops.
class Gate {
 public:
  // True when opened, false when `limit` passed first.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("ostrel-test-" + uuid_v4());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() {
    // A task that answered its call may still be letting go of what it used (a store
    // closing removes its journal files): a file that vanishes under the removal ends it
    // early, so it is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (!std::filesystem::exists(path, ec)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Runs a fixture tool to its end; throws when it cannot start or fails.
inline void run_tool(const std::string& program, std::vector<std::string> args,
                     std::chrono::milliseconds deadline = std::chrono::minutes(5)) {
  auto r = process::run({.program = program,
                         .args = std::move(args),
                         .deadline = deadline,
                         .out = process::Capture::none(),
                         .err = process::Capture::last(20, 16u << 10)});
  if (!r) throw std::runtime_error(program + ": " + r.error().message);
  if (!r->success()) {
    std::string tail;
    for (const auto& line : r->err) tail += line + "\n";
    throw std::runtime_error(program + " failed: " + tail);
  }
}

}  // namespace ostrel::testing
