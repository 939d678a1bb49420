// How typed settings values become JSON and back. Records bring their own `to_json()`
// and `json::Decode` specialisation; the generic shapes used by settings are here.
#pragma once

#include "ostrel/base/json.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel::store {

template <class T>
json::Value setting_json(const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T>
json::Value setting_json(const T& value) {
  if constexpr (std::is_same_v<T, json::Value>) {
    return value;
  } else if constexpr (requires { value.to_json(); }) {
    return value.to_json();
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? setting_json(*value) : json::Value(nullptr);
  } else if constexpr (detail::is_pair<T>::value) {
    return json::Value::array({setting_json(value.first), setting_json(value.second)});
  } else {
    return json::Value(value);
  }
}

}  // namespace ostrel::store

namespace ostrel::json {
// A pair travels as an array of exactly two values ("widget.position").
template <class A, class B>
struct Decode<std::pair<A, B>> {
  static std::expected<std::pair<A, B>, Error> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(detail::type_error(v, "a tuple of size 2"));
    if (v.size() != 2)
      return std::unexpected(Error{"invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2"});
    auto a = Decode<A>::read(v[0]);
    if (!a) return std::unexpected(a.error());
    auto b = Decode<B>::read(v[1]);
    if (!b) return std::unexpected(b.error());
    return std::pair<A, B>{std::move(*a), std::move(*b)};
  }
};
}  // namespace ostrel::json
