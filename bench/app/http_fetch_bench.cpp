// "plugin:http|fetch" of 100 MiB from an HTTPS server on loopback: the request as the
// component runs it (the transfer, the page-sized buffer and each piece's base64 text,
// the bridge itself left out), against `curl` fetching the same URL in the same run,
// with the peak resident memory of each.
#include "ostrel/base/base64.hpp"
#include "ostrel/host/components/fetch.hpp"
#include "ostrel/host/url_scope.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <future>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

constexpr std::size_t kBody = 100u << 20;
constexpr int kRounds = 3;

double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <class F>
double best_seconds(F run) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Reads the whole body as the page does, one answered piece at a time.
void fetch_once(const testing::TestCa& ca, const std::string& url) {
  host::CallScope scope;
  scope.allow = {json::Value{{"url", "https://*:*"}}};
  auto read = host::read_scoped_url(url);
  if (!read) throw std::runtime_error(read.error());
  host::fetch::Fetch request({.user_agent = "bench", .ca_file_for_tests = ca.ca}, {.url = *read}, scope);
  std::promise<std::expected<host::fetch::Head, std::string>> headed;
  request.send([&](auto head) { headed.set_value(std::move(head)); });
  if (auto head = headed.get_future().get(); !head) throw std::runtime_error(head.error());
  std::size_t received = 0;
  for (bool done = false; !done;) {
    std::promise<std::expected<host::fetch::Chunk, std::string>> piece;
    request.read([&](auto chunk) { piece.set_value(std::move(chunk)); });
    auto chunk = piece.get_future().get();
    if (!chunk) throw std::runtime_error(chunk.error());
    received += base64::encode(chunk->bytes).size() / 4 * 3;
    done = chunk->done;
  }
  if (received < kBody) throw std::runtime_error(fmt::format("received {} bytes", received));
}

}  // namespace

int main() {
  testing::TestCa ca;
  testing::Loopback<httplib::SSLServer> srv(ca.cert.c_str(), ca.key.c_str());
  const std::string block(1u << 20, 'x');
  srv.server.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody, "application/octet-stream",
                             [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  srv.start();
  const std::string url = srv.url("/body", "https");

  const double ours = best_seconds([&] { fetch_once(ca, url); });
  const double ours_peak = peak_mib(RUSAGE_SELF);
  const double curl = best_seconds([&] {
    testing::run_tool("curl", {"-sS", "-o", "/dev/null", "--cacert", ca.ca.string(), url});
  });
  const double curl_peak = peak_mib(RUSAGE_CHILDREN);
  const double mib = static_cast<double>(kBody) / (1u << 20);
  fmt::print("plugin:http|fetch 100 MiB  ours {:7.1f} MiB/s  curl {:7.1f} MiB/s  ours/curl {:.2f}\n", mib / ours,
             mib / curl, curl / ours);
  fmt::print("peak RSS                   ours {:7.1f} MiB    curl {:7.1f} MiB    ours/curl {:.2f}\n", ours_peak,
             curl_peak, ours_peak / curl_peak);
}
