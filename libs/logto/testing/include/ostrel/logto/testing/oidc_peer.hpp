// Test support: the OpenID Connect provider of tests/peers/oidc (npm oidc-provider) on
// 127.0.0.1 at a port of its own, started by the test and stopped by its process id;
// and the stand-in browser that walks an authorization URL to its callback.
#pragma once

#include "ostrel/base/http.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/testing/loopback.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::logto::testing {

inline const std::filesystem::path kOidcPeerDir = OSTREL_OIDC_PEER_DIR;
inline constexpr const char* kPeerClientId = "ostrel-test";

class OidcPeer {
 public:
  // Options of `oidc.js serve`: "--deny", "--access-ttl", "30", ...
  explicit OidcPeer(std::vector<std::string> options = {}) {
    ostrel::testing::run_tool((kOidcPeerDir / "install").string(), {}, std::chrono::minutes(10));
    std::vector<std::string> args{(kOidcPeerDir / "oidc.js").string(), "serve"};
    args.insert(args.end(), options.begin(), options.end());
    runner_ = std::thread([this, args] {
      const process::Spec spec{.program = "node",
                               .args = args,
                               .deadline = std::chrono::hours(2),
                               .out = process::Capture::none([this](std::string_view line) {
                                 if (!line.starts_with("port ")) return;
                                 std::lock_guard lock(mutex_);
                                 port_ = std::stoi(std::string(line.substr(5)));
                                 cv_.notify_all();
                               }),
                               .err = process::Capture::last(50, 16u << 10)};
      process::run(spec, stop_.get_token());
      std::lock_guard lock(mutex_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return port_ > 0 || ended_; });
    if (port_ <= 0) {
      lock.unlock();
      stop();
      throw std::runtime_error("the OpenID Connect peer did not start");
    }
  }
  ~OidcPeer() { stop(); }
  OidcPeer(const OidcPeer&) = delete;
  OidcPeer& operator=(const OidcPeer&) = delete;

  // The tenant endpoint the client is configured with; the issuer is this plus "/oidc".
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string issuer() const { return endpoint() + "/oidc"; }

  // Requests the peer has served, by path.
  int count(const std::string& path) const {
    auto counts = peer_json("/__counts");
    return counts.contains(path) ? counts[path].get<int>() : 0;
  }
  // The query pairs of the last authorization request the peer received.
  json::Value last_authorization() const { return peer_json("/__last_authorization"); }

  // From now on the ID token of every token reply is altered (`oidc.js` names the modes).
  void tamper_id_tokens(const std::string& mode) const { peer_json("/__tamper?id_token=" + mode); }

  // Follows the authorization URL as a browser would; answers the callback URL.
  std::string walk(const std::string& authorization_url) const {
    auto r = process::run({.program = "node",
                           .args = {(kOidcPeerDir / "oidc.js").string(), "walk", authorization_url},
                           .deadline = std::chrono::seconds(60),
                           .out = process::Capture::last(100, 64u << 10),
                           .err = process::Capture::last(50, 16u << 10)});
    if (!r || !r->success() || r->out.empty() || r->out_cut)
      throw std::runtime_error("walk failed: " + (r && !r->err.empty() ? r->err.back() : std::string()));
    return r->out.back();
  }

 private:
  json::Value peer_json(const std::string& path) const {
    http::Client client({.user_agent = "test", .total_timeout = std::chrono::seconds(10)});
    auto r = client.fetch({.url = endpoint() + path});
    if (!r || r->status != 200) throw std::runtime_error("cannot read " + path + " of the peer");
    return json::Value::parse(r->body);
  }
  void stop() {
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
  }

  std::stop_source stop_;
  std::thread runner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int port_ = 0;
  bool ended_ = false;
};

}  // namespace ostrel::logto::testing
