// Words of a fixed vocabulary ("null", "granted", ...) read from JSON: the text itself,
// or an object whose only member is the text with null as its value. Anything else is
// refused with a message that names the accepted texts.
#pragma once

#include "ostrel/base/json.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::json {

template <class E, std::size_t N>
using WordTable = std::array<std::pair<std::string_view, E>, N>;

template <class E, std::size_t N>
std::string accepted_words(const WordTable<E, N>& table) {
  std::string out = N > 1 ? "one of " : "";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += i + 1 == N ? " or " : ", ";
    out += "`" + std::string(table[i].first) + "`";
  }
  return out;
}

template <class E, std::size_t N>
std::expected<E, Error> read_word(const Value& v, const WordTable<E, N>& table) {
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = v.begin().key();
  } else {
    return std::unexpected(detail::type_error(v, "a word: " + accepted_words(table)));
  }
  for (const auto& [name, value] : table)
    if (text == name) return value;
  return std::unexpected(Error{"unknown variant `" + text + "`, expected " + accepted_words(table)});
}

}  // namespace ostrel::json
