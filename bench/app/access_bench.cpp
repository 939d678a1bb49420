// The price of the access check and of the served policy.
//
// - Whole program: the round trip of "plugin:app|version" (looked up by the access
//   authority and admitted; no component serves it yet, so it answers as an unknown
//   command) against the program's own no-op command, which passes without a look-up.
// - In process: the authority's admission and refusal against the own-command path.
// - In process: serving the entry page with fresh nonces in its policy against serving
//   it with a policy text computed once.
// Each prints ours, the reference and the ratio.
#include "harness.hpp"
#include "ostrel/host/access.hpp"
#include "ostrel/host/assets.hpp"
#include "ostrel/host/shell_tables.hpp"

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

namespace ostrel::e2e {
namespace {

void BM_AccessCheckRoundTrip(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.config = R"({"mode":"bench","count":4000,"extra":["plugin:app|version"]})";
    AppProcess app(kE2eApp, options);
    auto result = app.wait_for_report("bench", 180s);
    if (!result) {
      state.SkipWithError("no bench report from the page");
      return;
    }
    const auto& checked = (*result)["plugin:app|version"];
    const auto& own = (*result)["sync"];
    const double ours = checked["mean_us"].get<double>();
    const double reference = own["mean_us"].get<double>();
    state.counters["checked_mean_us"] = ours;
    state.counters["own_noop_mean_us"] = reference;
    state.counters["ratio"] = ours / reference;
    state.counters["checked_p99_us"] = checked["p99_us"].get<double>();
    state.counters["own_noop_p99_us"] = own["p99_us"].get<double>();
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_AccessCheckRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const host::AccessAuthority& authority() {
  static const host::AccessAuthority a(generated::shell_tables().manifests, generated::shell_tables().grants);
  return a;
}

void BM_AdmitShellCommand(benchmark::State& state) {
  const host::Caller main{"main", "main", true, ""};
  for (auto _ : state) benchmark::DoNotOptimize(authority().admit("plugin:app|version", main));
}
BENCHMARK(BM_AdmitShellCommand);

void BM_RefuseShellCommandFromWidget(benchmark::State& state) {
  const host::Caller widget{"widget", "widget", true, ""};
  for (auto _ : state) benchmark::DoNotOptimize(authority().admit("plugin:window|close", widget));
}
BENCHMARK(BM_RefuseShellCommandFromWidget);

void BM_AdmitScopedShellCommand(benchmark::State& state) {
  const host::Caller main{"main", "main", true, ""};
  for (auto _ : state) benchmark::DoNotOptimize(authority().admit("plugin:http|fetch", main));
}
BENCHMARK(BM_AdmitScopedShellCommand);

// Reference: the program's own command, which passes without a look-up.
void BM_OwnCommandReference(benchmark::State& state) {
  const host::Caller main{"main", "main", true, ""};
  for (auto _ : state) benchmark::DoNotOptimize(authority().admit("bench_sync_noop", main));
}
BENCHMARK(BM_OwnCommandReference);

// An entry page like the built one: a module script and two nonce placeholders, served
// with the 189 script hashes of the real application.
struct Page {
  std::string html = R"(<!doctype html><html><head><meta charset="UTF-8"><title>Ostrel</title>
<script nonce="__OSTREL_SCRIPT_NONCE__">window.boot = 1;</script>
<style nonce="__OSTREL_STYLE_NONCE__">body { margin: 0 }</style>
<script type="module" src="/assets/index-abc123.js"></script></head><body><div id="app"></div></body></html>)";
  std::vector<unsigned char> brotli;
  std::vector<std::string> hash_texts;
  std::vector<std::string_view> hashes;
  std::vector<host::EmbeddedAsset> assets;
  host::AssetTable table;
  host::ContentSecurityPolicy policy = generated::shell_config().security.csp;

  Page() {
    brotli.resize(BrotliEncoderMaxCompressedSize(html.size()) + 16);
    std::size_t size = brotli.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, html.size(),
                          reinterpret_cast<const std::uint8_t*>(html.data()), &size, brotli.data());
    brotli.resize(size);
    for (int i = 0; i < 189; ++i)
      hash_texts.push_back("'sha256-" + std::string(43, static_cast<char>('A' + i % 26)) + "='");
    hashes.assign(hash_texts.begin(), hash_texts.end());
    assets = {{"/index.html", brotli, html.size()}};
    table = {assets, hashes, {}};
  }
};

void BM_ServePolicyWithNonces(benchmark::State& state) {
  static Page page;
  for (auto _ : state) benchmark::DoNotOptimize(host::serve_app_path(page.table, page.policy, "/index.html"));
}
BENCHMARK(BM_ServePolicyWithNonces);

// Reference: the same page and policy text, the text computed once and copied.
void BM_ServeStaticPolicyReference(benchmark::State& state) {
  static Page page;
  static const std::string fixed = host::csp_text(page.policy, page.hashes);
  for (auto _ : state) {
    auto body = host::decompress(page.assets[0]);
    host::AppResponse response{"/index.html", std::move(*body), "text/html", fixed};
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeStaticPolicyReference);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
