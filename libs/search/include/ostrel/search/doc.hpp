// What the index takes and what a search gives back.
#pragma once

#include "ostrel/base/json_writer.hpp"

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
  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
};

}  // namespace ostrel::search
