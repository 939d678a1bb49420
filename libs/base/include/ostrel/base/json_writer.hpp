// JSON text written straight from values, for answers too large to build as a tree
// first. The text is exactly what `Value::dump()` of the same tree gives (compact, UTF-8
// kept, bytes that are not UTF-8 replaced by U+FFFD): printable ASCII text and integers
// are appended as they are, every other string and every fraction goes through the JSON
// library's own serialiser.
#pragma once

#include "ostrel/base/json.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::json {

class Writer {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The member's key; its value follows.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool flag);
  Writer& value(double number);
  template <std::signed_integral T>
  Writer& value(T number) {
    return integer(static_cast<std::int64_t>(number));
  }
  template <std::unsigned_integral T>
  Writer& value(T number) {
    return integer(static_cast<std::uint64_t>(number));
  }
  Writer& value(const Value& tree);
  template <class T>
  Writer& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }

  // One member: the key and its value.
  template <class T>
  Writer& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

 private:
  Writer& integer(std::int64_t number);
  Writer& integer(std::uint64_t number);
  // A comma before every element or member but the first of its container.
  void separate();
  Writer& open(char bracket);
  Writer& close(char bracket);
  Writer& scalar(const Value& v);

  struct Impl;
  std::string& out_;
  std::vector<bool> first_;  // one per open container
  bool after_key_ = false;
  Value text_ = Value::string_t();
  Value number_;
  std::unique_ptr<Impl> impl_;
};

// The record's JSON text, from its write_json(Writer&).
template <class T>
requires requires(const T& t, Writer& w) { t.write_json(w); }
std::string write_text(const T& record) {
  std::string out;
  Writer w(out);
  record.write_json(w);
  return out;
}

// The record as a tree, for the callers that keep or change one (events, tests).
template <class T>
requires requires(const T& t, Writer& w) { t.write_json(w); }
Value write_tree(const T& record) { return Value::parse(write_text(record)); }

}  // namespace ostrel::json
