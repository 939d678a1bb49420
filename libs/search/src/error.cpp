/*
 * Gives a search error its code and display text, keeping input/output failures apart from index
 * failures.
 */
#include "ostrel/search/error.hpp"

namespace ostrel::search {

std::string SearchError::code() const { return is_io() ? "search.io" : "search.index"; }

std::string SearchError::display() const {
  if (const auto* io = std::get_if<IoError>(&detail_)) return "索引目录读写失败:" + io->message;
  return "索引错误:" + std::get<IndexFailure>(detail_).text;
}

}  // namespace ostrel::search
