// Steps for the web application's test driver (web/src/testing/driver.ts), which the test
// build reads from e2e_config's "web" member: what a user does and waits for, by role and
// accessible name, and the commands it calls for the test.
#pragma once

#include "ostrel/base/json.hpp"

#include <string>

namespace ostrel::e2e::web_steps {

inline json::Value click(const char* role, const std::string& name) {
  return {{"click", {{"role", role}, {"name", name}}}};
}
inline json::Value wait_for(const char* role, const std::string& name, int ms = 60'000) {
  return {{"wait", {{"role", role}, {"name", name}}}, {"timeoutMs", ms}};
}
inline json::Value wait_text(const std::string& text, int ms = 60'000) {
  return {{"wait", {{"text", text}}}, {"timeoutMs", ms}};
}
// The frame is up once its navigation is.
inline json::Value wait_for_frame() { return {{"wait", {{"role", "navigation"}}}, {"timeoutMs", 60'000}}; }
inline json::Value pause_ms(int ms) { return {{"sleep", ms}}; }
// Reports the page's text under `name`.
inline json::Value report(const std::string& name) { return {{"report", name}}; }
// Calls a command and reports {ok, value} or {ok: false, error} under `name`.
inline json::Value invoke(const char* command, json::Value args, const std::string& name) {
  return {{"invoke", command}, {"args", std::move(args)}, {"as", name}};
}

// e2e_config's answer: the steps, and the service's settings when given.
inline std::string config(json::Value steps, json::Value service = nullptr) {
  json::Value web{{"steps", std::move(steps)}};
  if (!service.is_null()) web["service"] = std::move(service);
  return json::Value{{"web", std::move(web)}}.dump();
}

}  // namespace ostrel::e2e::web_steps
