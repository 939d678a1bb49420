// get_access_token with a fresh token as the web application calls it, through the
// application's command dispatcher (a blocking-pool task, the client's lock, the JSON
// answer), beside a pool no-op through the same dispatcher: what the sign-in adds to
// the command path. The page-to-native hop of the bridge is bench/app's, and common to
// both.
#include "logto_commands.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

namespace ostrel::logto_plugin {
namespace {

using Clock = std::chrono::steady_clock;

double round_trip_s(const app::CommandTable& table, host::App& app, const std::string& command) {
  std::promise<std::string> delivered;
  auto answer = delivered.get_future();
  host::Reply reply([&](std::string envelope) { delivered.set_value(std::move(envelope)); });
  auto t0 = Clock::now();
  if (!app::dispatch(table, app, host::Call{command, json::Value::object(), "main", reply}))
    throw std::runtime_error("unknown command " + command);
  auto envelope = answer.get();
  auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!envelope.starts_with(R"({"ok":true)")) throw std::runtime_error(command + ": " + envelope);
  return elapsed;
}

void BM_FreshAccessTokenCommand(benchmark::State& state) {
  ostrel::testing::TempDir dir;
  logto::Persisted signed_in{{"h.e30.s", "refresh", "access-token", logto::now_unix() + 3600}, std::nullopt};
  std::filesystem::create_directories(dir.path / "auth");
  if (!fs::write_atomic(token_file(dir.path), *signed_in.write(), 0600))
    throw std::runtime_error("cannot write the token file");
  host::App app{host::AppConfig{}};
  app.states().manage(*init("Ostrel-Client/1.0.0").setup(dir.path, {}));
  app::CommandTable table;
  register_commands(table);
  table.pool("bench_pool_noop",
             [](const app::Args&, const app::CommandContext&) -> app::Outcome { return json::Value(); });

  const int calls = static_cast<int>(state.range(0));
  double ours_s = 0, noop_s = 0;
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      ours_s += round_trip_s(table, app, "plugin:logto|get_access_token");
      noop_s += round_trip_s(table, app, "bench_pool_noop");
    }
  }
  const double n = static_cast<double>(state.iterations() * calls);
  state.counters["ours_us"] = ours_s / n * 1e6;
  state.counters["pool_noop_us"] = noop_s / n * 1e6;
  state.counters["ratio"] = ours_s / noop_s;
}
BENCHMARK(BM_FreshAccessTokenCommand)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::logto_plugin
