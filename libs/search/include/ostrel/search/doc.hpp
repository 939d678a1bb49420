// What the index takes and what a search gives back.
#pragma once

#include "ostrel/base/json.hpp"

#include <string>
#include <vector>

namespace ostrel::search {

struct Doc {
  std::string kind;
  std::string id;
  std::string title;
  std::string body;  // empty when the item has none
};

struct Hit {
  std::string kind;
  std::string id;
  std::string title;
  std::string snippet;
  float score = 0;

  // {"kind", "id", "title", "snippet", "score"}, in this order.
  json::Value to_json() const;
};

json::Value to_json(const std::vector<Hit>& hits);

}  // namespace ostrel::search
