// A client whose HTTP module is not where it looks: every transfer fails with a Network
// error that says why, and the process goes on; reading URLs needs no module.
#include "ostrel/base/http.hpp"
#include "ostrel/base/http_multi.hpp"
#include "ostrel/base/url.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace ostrel::http {

// In place of the build's path (the archive ostrel_http_module_path).
std::filesystem::path module_path() { return "/nonexistent/ostrel-http.so"; }

namespace {

template <class T>
std::optional<Error> error_of(const Result<T>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

TEST(HttpWithoutModule, TransfersFailWithTheLoadersReason) {
  const Client client(Options{.user_agent = "Ostrel-Client/test"});
  const Request request{.method = "POST", .url = "http://127.0.0.1:9/upload", .body = std::string("x")};
  const std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> cases{
      {"fetch", [&] { return error_of(client.fetch(request)); }},
      {"stream", [&] { return error_of(client.stream(request, [](const Head&, std::string_view) { return true; })); }},
      {"loop",
       [&] {
         TransferLoop loop("http-test");
         std::optional<Error> error;  // answered at once: the loop refuses before its thread starts
         loop.fetch(client, request, {}, [&](Result<Response> r) { error = error_of(r); });
         return error;
       }},
  };
  for (int round = 0; round < 2; ++round) {  // the second finds the first's failure
    for (const auto& [name, call] : cases) {
      auto error = call();
      ASSERT_TRUE(error) << name;
      EXPECT_EQ(error->kind, ErrorKind::Network) << name;
      EXPECT_EQ(error->message.rfind("the HTTP module could not be loaded: ", 0), 0u) << error->message;
      EXPECT_NE(error->message.find("/nonexistent/ostrel-http.so"), std::string::npos) << error->message;
      EXPECT_NE(error->message.find("No such file"), std::string::npos) << error->message;
    }
  }
  EXPECT_EQ(url::redacted("https://example.com/a?sig=secret"), "https://example.com/a");
}

}  // namespace
}  // namespace ostrel::http
