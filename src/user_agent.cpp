/*
 * Builds the User-Agent texts that carry the product token and sets one of them on the calling web
 * view. The version is recorded once and read by append, which makes all three texts the command
 * returns. It must be recorded before the first text is built, or that text carries 1.0.0.
 */
#include "user_agent.hpp"

#include "ostrel/base/unicode.hpp"

#include <atomic>

namespace ostrel::app::user_agent {
namespace {

// The recorded string is never freed or replaced, so the views that version() returns stay valid.
std::atomic<const std::string*> recorded{nullptr};

// The web application's HTTP facility sends no agent text of its own, so its default
// agent is the product token alone.
constexpr std::string_view kHttpFacilityAgent = "";

CommandError invalid_base() { return {"user_agent.invalid", "Invalid base User-Agent"}; }

CommandResult<UserAgents> configure_user_agent(const std::string& base, host::App& app, const std::string& label) {
  if (!valid_base(base)) return std::unexpected(invalid_base());
  UserAgents agents{append(base), append(kHttpFacilityAgent), append("")};
  // Copies: a job that outlives the bound still runs on the UI thread later.
  auto set = host::App::call_on_ui([&app, label, agent = agents.webview]() -> std::expected<void, std::string> {
    host::Window* window = app.window(label);
    if (!window) return std::unexpected("window " + label + " not found");
    return window->set_user_agent(agent);
  });
  // Two results are nested: the outer one fails when the UI thread gave no answer, the inner one
  // when the window is gone or refuses the agent.
  if (!set) return std::unexpected(CommandError{"user_agent.configure", set.error()});
  if (!*set) return std::unexpected(CommandError{"user_agent.configure", set->error()});
  return agents;
}

}  // namespace

void set_version(std::string version) {
  auto* text = new std::string(std::move(version));
  const std::string* none = nullptr;
  // The exchange succeeds only while the pointer is null, so of two racing calls one wins and the
  // other deletes its own copy.
  if (!recorded.compare_exchange_strong(none, text)) delete text;
}

std::string_view version() {
  const std::string* v = recorded.load();
  return v ? std::string_view(*v) : std::string_view("1.0.0");
}

std::string append(std::string_view base) {
  std::string out;
  // With version 1.2.0, the base "A/1 Ostrel-Client/0.9 B/2" becomes "A/1 B/2
  // Ostrel-Client/1.2.0", so applying append again does not pile up tokens.
  for (const auto& token : unicode::split_whitespace(base)) {
    if (token.starts_with(kProductPrefix)) continue;
    out += token;
    out += ' ';
  }
  out += kProductPrefix;
  out += version();
  return out;
}

json::Value UserAgents::to_json() const {
  json::Value v = json::Value::object();
  v["webview"] = webview;
  v["http"] = http;
  v["token"] = token;
  return v;
}

bool valid_base(std::string_view base) {
  // The length 3 is needed because the literal starts with NUL: without it the view would be empty
  // and nothing would be found.
  return base.size() <= 4096 && base.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

void register_commands(CommandTable& table) {
  table.async("configure_user_agent", bind(configure_user_agent, req<std::string>("base"), app_handle, window_label));
}

}  // namespace ostrel::app::user_agent
