// Small helpers of the meeting tests: a bounded wait for a condition, and an
// environment variable changed for one scope.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::meeting::testing {

// Polls `f` until it returns something true, at most for `bound`; its last result.
template <class F>
auto eventually(F&& f, std::chrono::milliseconds bound) -> decltype(f()) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto r = f();
    if (r || std::chrono::steady_clock::now() >= end) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sets (or, with none, removes) a variable; the old state comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ostrel::meeting::testing
