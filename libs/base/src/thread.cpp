/*
 * Names threads for the system and for this program: the kernel gets at most 15 bytes, while the
 * full name stays in a thread-local string.
 */
#include "ostrel/base/thread.hpp"

#include <pthread.h>

namespace ostrel::thread {
namespace {
thread_local std::string full_name;
}

std::string os_name(const std::string& name) {
  if (name.size() <= 15) return name;
  // Steps back while the first dropped byte continues a character: 14 letters and "é" are cut at
  // 14.
  std::size_t n = 15;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

void set_current_name(const std::string& name) {
  full_name = name;
  pthread_setname_np(pthread_self(), os_name(name).c_str());
}

const std::string& current_name() { return full_name; }

std::jthread spawn(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    set_current_name(name);
    body(stop);
  });
}

}  // namespace ostrel::thread
