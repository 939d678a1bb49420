// Shared by the transfer tests: files with known bytes, a recorder of events, a raw
// loopback listener, a bounded wait for a condition, and the user-agent composer the
// application passes.
#pragma once

#include "ostrel/base/events.hpp"
#include "ostrel/base/json.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::transfer {

inline char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); }

inline std::string pattern_bytes(std::uint64_t offset, std::uint64_t length) {
  std::string s(length, '\0');
  for (std::uint64_t i = 0; i < length; ++i) s[i] = pattern_byte(offset + i);
  return s;
}

inline void write_pattern(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr std::uint64_t chunk = 1 << 20;
  for (std::uint64_t at = 0; at < size; at += chunk) {
    auto piece = pattern_bytes(at, std::min(chunk, size - at));
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

// Thread-safe; the sink keeps the recorder alive, so a loop that outlives a test is safe.
class EventRecorder {
 public:
  EventSink sink() const {
    return [shared = shared_](const std::string& event, const json::Value& payload) {
      std::lock_guard lock(shared->mutex);
      shared->events.emplace_back(event, payload);
    };
  }
  std::vector<json::Value> payloads(const std::string& event) const {
    std::lock_guard lock(shared_->mutex);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : shared_->events)
      if (name == event) out.push_back(payload);
    return out;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::string, json::Value>> events;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A TCP listener on a free loopback port, for servers that misbehave below HTTP.
struct Listener {
  int fd = -1;
  int port = 0;
};

inline Listener listen_on_loopback(int backlog) {
  Listener l{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l.fd, backlog);
  socklen_t n = sizeof a;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &n);
  l.port = ntohs(a.sin_port);
  return l;
}

// Polls until `probe` holds or the bound passes; whether it held.
inline bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts an operation that answers through a callback, and waits for that answer.
template <class T, class Start>
T answer_of(Start&& start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  start([promise](T result) { promise->set_value(std::move(result)); });
  return answer.get();
}

// As the application's composer does: earlier product tokens out, ours last.
inline std::string test_user_agent(std::string_view base) {
  std::istringstream in{std::string(base)};
  std::string out;
  for (std::string token; in >> token;)
    if (!token.starts_with("Ostrel-Client/")) out += token + " ";
  return out + "Ostrel-Client/9.9.9";
}

}  // namespace ostrel::transfer
