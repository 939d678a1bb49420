/*
 * Makes a bridge token: 16 random bytes written as 32 lowercase hex digits.
 */
#include "ostrel/base/ids.hpp"
#include "ostrel/host/bridge.hpp"

namespace ostrel::host {

std::string new_bridge_token() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : random_bytes(16)) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

}  // namespace ostrel::host
