// Another local program floods the client with forged sign-in callbacks, each handed over
// by a second launch of its own, while the user signs in against the real provider: every
// link is judged, the forged ones are ignored and the real one still signs the user in.
#include "service_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ostrel::e2e {
namespace {

TEST_F(Service, AFloodOfForgedCallbacksAroundTheRealOneStillSignsIn) {
  auto steps = sign_in_steps();
  append(steps, {report("signed-in")});
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(app.wait_for_report("web-ready", 120s)) << app.log_text();

  // Launches of their own, each lane one 10 ms after the last, for as long as the
  // sign-in takes.
  std::atomic<bool> flooding = true;
  std::atomic<int> sent = 0;
  std::vector<std::jthread> flood;
  for (int lane = 0; lane < 8; ++lane)
    flood.emplace_back([&, lane] {
      for (int i = 0; flooding; ++i) {
        const auto n = std::to_string(lane) + "-" + std::to_string(i);
        (void)app.launch_again({"ostrel://callback?code=forged-" + n + "&state=forged-" + n}, 30s);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  const auto signed_in = played(app, "signed-in", 300s);
  flooding = false;
  flood.clear();
  ASSERT_TRUE(signed_in) << app.log_text();
  EXPECT_NE(page_text(*signed_in).find(kUserName), std::string::npos);
  EXPECT_GT(sent.load(), 10);
  // Standard output keeps every line; the flood outgrows the capped log file.
  EXPECT_NE(app.output_text().find("ignored a sign-in callback (state_mismatch)"), std::string::npos)
      << "forged links are judged and ignored";
}

}  // namespace
}  // namespace ostrel::e2e
