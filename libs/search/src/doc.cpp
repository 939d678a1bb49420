#include "ostrel/search/doc.hpp"

#include "ostrel/base/number.hpp"

#include <string>

namespace ostrel::search {

json::Value Hit::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["id"] = id;
  v["title"] = title;
  v["snippet"] = snippet;
  v["score"] = number::widen_shortest(score);
  return v;
}

json::Value to_json(const std::vector<Hit>& hits) {
  json::Value out = json::Value::array();
  for (const auto& hit : hits) out.push_back(hit.to_json());
  return out;
}

}  // namespace ostrel::search
