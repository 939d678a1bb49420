// "plugin:logto|get_access_token" with a fresh token, called by the page through the
// real bridge of the whole client, beside a pool no-op through the same bridge
// (p50/p99 over batches of 20 calls, measured in the page, and their ratios): what the
// sign-in adds to a command as the web application sees it.
#include "harness.hpp"

#include "ostrel/logto/documents.hpp"

#include <benchmark/benchmark.h>

#include <ctime>

namespace ostrel::e2e {
namespace {

constexpr const char* kToken = "access-token";

// A signed-in token file whose access token stays fresh for the whole run.
std::map<std::string, std::string> signed_in_home() {
  logto::Persisted signed_in{{"h.e30.s", "refresh", kToken, static_cast<std::int64_t>(std::time(nullptr)) + 3600},
                             std::nullopt};
  return {{"data/app.ostrel.client/auth/logto.json", signed_in.write().value()}};
}

void BM_AccessTokenThroughTheBridge(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    // The same home first answers one call, so the figures are of answered calls.
    AppOptions check;
    check.display = &display;
    check.private_files = signed_in_home();
    check.config =
        R"({"mode":"script","steps":[{"name":"token","command":"plugin:logto|get_access_token","args":{}}]})";
    AppProcess checked(kE2eApp, check);
    auto token = checked.wait_for_report("token", 120s);
    if (!token || (*token)["value"] != kToken) {
      state.SkipWithError(
          ("get_access_token did not answer the stored token: " + (token ? token->dump() : "")).c_str());
      return;
    }
    checked.stop();

    AppOptions options;
    options.display = &display;
    options.private_files = signed_in_home();
    options.config = R"({"mode":"bench","count":4000,"extra":["plugin:logto|get_access_token"]})";
    AppProcess app(kE2eApp, options);
    auto result = app.wait_for_report("bench", 300s);
    if (!result) {
      state.SkipWithError("no bench report from the page");
      return;
    }
    const auto& ours = (*result)["plugin:logto|get_access_token"];
    const auto& noop = (*result)["pool"];
    state.counters["token_p50_us"] = ours["p50_us"].get<double>();
    state.counters["token_p99_us"] = ours["p99_us"].get<double>();
    state.counters["pool_noop_p50_us"] = noop["p50_us"].get<double>();
    state.counters["pool_noop_p99_us"] = noop["p99_us"].get<double>();
    state.counters["ratio_p50"] = ours["p50_us"].get<double>() / noop["p50_us"].get<double>();
    state.counters["ratio_p99"] = ours["p99_us"].get<double>() / noop["p99_us"].get<double>();
    state.SetIterationTime(ours["mean_us"].get<double>() / 1e6);
  }
}
BENCHMARK(BM_AccessTokenThroughTheBridge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
