// The index's error: either the engine failed, or the index folder could not be made.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/io.hpp"

#include <expected>
#include <string>
#include <variant>

namespace ostrel::search {

class SearchError {
 public:
  static SearchError index(std::string engine_text) { return SearchError(IndexFailure{std::move(engine_text)}); }
  static SearchError io(IoError error) { return SearchError(std::move(error)); }

  bool is_io() const { return std::holds_alternative<IoError>(detail_); }
  // "search.index" or "search.io".
  std::string code() const;
  // "索引错误:" or "索引目录读写失败:" followed by the underlying text.
  std::string display() const;
  CommandError to_command_error() const { return {code(), display()}; }

 private:
  struct IndexFailure {
    std::string text;
  };
  explicit SearchError(std::variant<IndexFailure, IoError> detail) : detail_(std::move(detail)) {}
  std::variant<IndexFailure, IoError> detail_;
};

template <class T>
using SearchResult = std::expected<T, SearchError>;

}  // namespace ostrel::search
