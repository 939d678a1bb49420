/*
 * Writes a hit as one JSON object, passing the score through `number::widen_shortest` rather than
 * a plain cast.
 */
#include "ostrel/search/doc.hpp"

#include "ostrel/base/number.hpp"

#include <string>

namespace ostrel::search {

void Hit::write_json(json::Writer& w) const {
  w.begin_object()
      .member("kind", kind)
      .member("id", id)
      .member("title", title)
      .member("snippet", snippet)
      .member("score", number::widen_shortest(score))
      .end_object();
}

}  // namespace ostrel::search
