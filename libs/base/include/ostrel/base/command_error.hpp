// The one error a command answers the web application with: {"code", "message"}.
// Every module's own error converts into it at the command boundary.
#pragma once

#include "ostrel/base/io.hpp"
#include "ostrel/base/json.hpp"

#include <expected>
#include <string>

namespace ostrel {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError io(const IoError& e) { return {"io", e.message}; }
  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["code"] = code;
    v["message"] = message;
    return v;
  }
};

template <class T>
using CommandResult = std::expected<T, CommandError>;

}  // namespace ostrel
