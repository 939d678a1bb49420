// The product token in every User-Agent the client sends: "Ostrel-Client/<version>".
#pragma once

#include "command.hpp"

#include <string>
#include <string_view>

namespace ostrel::app::user_agent {

inline constexpr std::string_view kProductPrefix = "Ostrel-Client/";

// Set once at start-up; a later call keeps the first value.
void set_version(std::string version);
// The recorded version, "1.0.0" before one is recorded.
std::string_view version();

// The base's white-space separated tokens without any earlier product token, the
// current product token last, joined by single blanks.
std::string append(std::string_view base);

struct UserAgents {
  std::string webview;  // now set on the calling web view
  std::string http;     // for the web application's requests that set no agent
  std::string token;    // the product token alone
  json::Value to_json() const;
};

// The base the web application sends: at most 4096 bytes, no NUL, LF or CR.
bool valid_base(std::string_view base);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::user_agent
