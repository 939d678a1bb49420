#include "deep_link.hpp"

#include "ostrel/base/log.hpp"

#include <glib.h>

#include <memory>

namespace ostrel::app::deep_link {
namespace {

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string path;
};

std::optional<ParsedUrl> parse(std::string_view text) {
  GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  ParsedUrl out;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  out.scheme = scheme;
  g_free(scheme);
  if (const char* host = g_uri_get_host(uri)) out.host = host;
  out.path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return out;
}

}  // namespace

std::optional<std::string> from_command_line(const std::vector<std::string>& argv, std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  auto url = parse(argv[1]);
  if (!url || url->scheme != scheme) return std::nullopt;
  return argv[1];
}

std::optional<std::string> log_text(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  return "收到深链:" + url->scheme + "://" + url->host + url->path;
}

void handle_command_line(host::App& app, const std::vector<std::string>& argv) {
  auto state = app.states().get<DeepLinkState>();
  if (!state) return;
  auto url = from_command_line(argv, state->scheme);
  if (!url) return;
  {
    std::lock_guard guard(state->lock);
    state->current = {*url};
  }
  app.emit(kEvent, json::Value::array({*url}));
}

void log_received(const json::Value& payload) {
  if (!payload.is_array() || !log::enabled(log::Level::Info, kLogTarget)) return;
  for (const auto& item : payload) {
    if (!item.is_string()) continue;
    if (auto text = log_text(item.get<std::string>())) log::write(log::Level::Info, kLogTarget, *text);
  }
}

}  // namespace ostrel::app::deep_link
