/*
 * Turns a StoreError into three texts by switching on its kind: a fixed dotted code, a Chinese
 * message that ends in the detail, and a debug form that wraps the detail in the kind's name.
 */
#include "ostrel/store/error.hpp"

namespace ostrel::store {

std::string StoreError::code() const {
  switch (kind) {
    case Kind::Db: return "store.db";
    case Kind::Migration: return "store.migration";
    case Kind::Json: return "store.json";
    case Kind::NotFound: return "store.not_found";
  }
  // Reached only when kind holds a value outside the enumerators above; it then counts as a
  // database error.
  return "store.db";
}

std::string StoreError::message() const {
  switch (kind) {
    case Kind::Db: return "数据库错误:" + detail;
    case Kind::Migration: return "迁移失败:" + detail;
    case Kind::Json: return "JSON 编解码失败:" + detail;
    case Kind::NotFound: return "找不到记录:" + detail;
  }
  return detail;
}

std::string StoreError::debug() const {
  switch (kind) {
    case Kind::Db: return "Db(" + detail + ")";
    case Kind::Migration: return "Migration(" + detail + ")";
    case Kind::Json: return "Json(" + detail + ")";
    case Kind::NotFound: return "NotFound(" + detail + ")";
  }
  return detail;
}

}  // namespace ostrel::store
