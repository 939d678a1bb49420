// A refresh-token round trip against the real provider (npm oidc-provider on loopback):
// LogtoClient::access_token when the token is stale, beside curl posting the same form
// to the same token endpoint (a process per request, as a shell script would). Each
// side keeps its own grant, since the provider rotates refresh tokens.
#include "ostrel/base/fs.hpp"
#include "ostrel/logto/client.hpp"
#include "ostrel/logto/testing/oidc_peer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace ostrel::logto {
namespace {

using testing::kPeerClientId;
using testing::OidcPeer;
using Clock = std::chrono::steady_clock;

std::unique_ptr<LogtoClient> signed_in(const OidcPeer& peer, const std::filesystem::path& dir) {
  auto transport = *HttpClientTransport::create("Ostrel-Client/1.0.0");
  auto client = std::make_unique<LogtoClient>(transport, std::make_shared<FileStore>(dir / "auth" / "logto.json"));
  if (!client->configure({peer.endpoint(), kPeerClientId, {}})) throw std::runtime_error("configure");
  auto href = client->sign_in({.redirect_uri = "ostrel://callback"});
  if (!href || !client->handle_callback(peer.walk(*href))) throw std::runtime_error("sign-in failed");
  return client;
}

void BM_RefreshRoundTrip(benchmark::State& state) {
  OidcPeer peer({"--access-ttl", "30"});  // within the freshness margin: every call refreshes
  ostrel::testing::TempDir ours_dir, theirs_dir;
  auto ours = signed_in(peer, ours_dir.path);
  auto theirs = signed_in(peer, theirs_dir.path);
  std::string refresh = *Persisted::read(*fs::read_file(theirs_dir.path / "auth" / "logto.json"))->tokens.refresh_token;
  const std::string token_endpoint = peer.issuer() + "/token";

  const int rounds = static_cast<int>(state.range(0));
  double ours_s = 0, curl_s = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto token = ours->access_token();
      ours_s += std::chrono::duration<double>(Clock::now() - t0).count();
      if (!token) {
        state.SkipWithError(token.error().message().c_str());
        return;
      }

      t0 = Clock::now();
      auto r = process::run(
          {.program = "curl",
           .args = {"-s", "--max-time", "30", "-d",
                    http::form_encode(
                        {{"client_id", kPeerClientId}, {"refresh_token", refresh}, {"grant_type", "refresh_token"}}),
                    token_endpoint},
           .deadline = std::chrono::seconds(60),
           .out = process::Capture::last(100, 1u << 20),
           .err = process::Capture::none()});
      curl_s += std::chrono::duration<double>(Clock::now() - t0).count();
      auto reply = r && r->success() && !r->out.empty() ? TokenResponse::read(r->out.back())
                                                        : std::unexpected(std::string("curl failed"));
      if (!reply || !reply->refresh_token) {
        state.SkipWithError("curl's refresh failed");
        return;
      }
      refresh = *reply->refresh_token;
    }
  }
  const double n = static_cast<double>(state.iterations() * rounds);
  state.counters["ours_ms"] = ours_s / n * 1e3;
  state.counters["curl_ms"] = curl_s / n * 1e3;
  state.counters["ratio"] = ours_s / curl_s;
}
BENCHMARK(BM_RefreshRoundTrip)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::logto
