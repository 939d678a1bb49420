/*
 * Widens a float through its shortest decimal text, so 0.1f becomes the double 0.1 and not
 * 0.10000000149011612.
 */
#include "ostrel/base/number.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

namespace ostrel::number {

double widen_shortest(float value) {
  const std::string shortest = fmt::format("{}", value);
  double widened = value;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), widened);
  return widened;
}

}  // namespace ostrel::number
