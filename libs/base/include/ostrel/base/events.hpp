// How modules without a window tell the web application something: a named event
// ("area://name") with a JSON payload, delivered to every window. The application
// host supplies the real sink; tests supply a recorder.
#pragma once

#include "ostrel/base/json.hpp"

#include <functional>
#include <string>

namespace ostrel {

using EventSink = std::function<void(const std::string& event, const json::Value& payload)>;

}  // namespace ostrel
