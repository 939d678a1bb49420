#include "ostrel/search/doc.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

namespace ostrel::search {

json::Value Hit::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["id"] = id;
  v["title"] = title;
  v["snippet"] = snippet;
  // The shortest decimal that reads back as this float, so 0.1f is written 0.1
  // rather than the digits of its widened double.
  const auto shortest = fmt::format("{}", score);
  double widened = score;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), widened);
  v["score"] = widened;
  return v;
}

json::Value to_json(const std::vector<Hit>& hits) {
  json::Value out = json::Value::array();
  for (const auto& hit : hits) out.push_back(hit.to_json());
  return out;
}

}  // namespace ostrel::search
