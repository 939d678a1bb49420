// The one error of every store operation, with its stable code and display text.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace ostrel::store {

struct StoreError {
  enum class Kind { Db, Migration, Json, NotFound };

  Kind kind;
  // The SQLite, migration or JSON error's text, or the key of the missing row.
  std::string detail;

  static StoreError db(std::string text) { return {Kind::Db, std::move(text)}; }
  static StoreError db(const sqlite::Error& e) { return db(e.message); }
  static StoreError migration(std::string text) { return {Kind::Migration, std::move(text)}; }
  static StoreError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static StoreError json(const ostrel::json::Error& e) { return json(e.message); }
  static StoreError not_found(std::string key) { return {Kind::NotFound, std::move(key)}; }

  // "store.db", "store.migration", "store.json", "store.not_found".
  std::string code() const;
  // "数据库错误:…", "迁移失败:…", "JSON 编解码失败:…", "找不到记录:…".
  std::string message() const;
  // The variant with its value, e.g. NotFound(abc).
  std::string debug() const;
  CommandError to_command_error() const { return {code(), message()}; }
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// A store operation's result as a command answers it: the value kept, the error
// converted by `to_command_error`.
template <class T>
CommandResult<T> command_result(StoreResult<T> result) {
  if (!result) return std::unexpected(result.error().to_command_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace ostrel::store
