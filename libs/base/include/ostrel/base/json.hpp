// Strict JSON records shared by every module.
//
// Reading: a member given twice is an error, "optional" means absent or null,
// integers are range-checked and never accept a fraction, unknown members are
// ignored. Writing keeps the member order each record defines, because
// `Value` is an insertion-ordered object.
//
// Every text from outside is read through parse_strict (or read_document), which
// refuses nesting deeper than `max_depth` while it reads; so no value walked later
// (copied, dumped, compared, destroyed) is deeper than that.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::json {

using Value = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused while the text is read.
inline constexpr std::size_t max_depth = 128;

struct Error {
  std::string message;
  // Set by the readers of records and sequences: the outermost member or element the
  // error was found in, by its place in its object or array. read_document uses it to
  // say where the fault lies.
  std::optional<std::size_t> member = std::nullopt;
};

// Parses a whole text: white space may surround the value, nothing else may follow
// it; duplicate members at any depth and nesting deeper than `max_depth` are refused.
// The error describes the fault and ends with " at line L column C", where reading stopped
// (lines from 1, columns in bytes from the line's start). A lone UTF-16 surrogate reads as U+FFFD.
std::expected<Value, Error> parse_strict(std::string_view text);

// A refused text, for callers that answer for one member of it.
struct Refusal {
  Error error;
  // Keys of the members open where reading stopped, outermost first; an array element
  // is its index.
  std::vector<std::string> open_members;
  // The document as far as it was read.
  Value partial;
};
std::expected<Value, Refusal> parse_strict_traced(std::string_view text);

// Compact text with object members in ascending byte order at every depth.
std::string dump_sorted(const Value& value);

// Name of a value's JSON type as the reader's messages use it ("string", "number"...).
std::string type_name(const Value& value);

// Decode<T>::read(value) turns one JSON value into T. Specialise it for records;
// the primitives, optionals and vectors are provided here.
template <class T, class = void>
struct Decode;

template <class T>
std::expected<T, Error> read(const Value& value) {
  return Decode<T>::read(value);
}

namespace detail {
Error type_error(const Value& value, std::string_view expected);
std::expected<std::int64_t, Error> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                               std::string_view what);
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view what);
}  // namespace detail

template <>
struct Decode<Value> {
  static std::expected<Value, Error> read(const Value& v) { return v; }
};
template <>
struct Decode<std::string> {
  static std::expected<std::string, Error> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(detail::type_error(v, "a string"));
    return v.get<std::string>();
  }
};
template <>
struct Decode<bool> {
  static std::expected<bool, Error> read(const Value& v) {
    if (!v.is_boolean()) return std::unexpected(detail::type_error(v, "a boolean"));
    return v.get<bool>();
  }
};
template <>
struct Decode<double> {
  static std::expected<double, Error> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(detail::type_error(v, "a number"));
    return v.get<double>();
  }
};
template <>
struct Decode<float> {
  static std::expected<float, Error> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(detail::type_error(v, "a number"));
    return static_cast<float>(v.get<double>());
  }
};
template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, Error> read(const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   sizeof(T) == 8   ? "i64"
                                   : sizeof(T) == 4 ? "i32"
                                                    : "integer");
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    } else {
      auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(),
                                     sizeof(T) == 8   ? "u64"
                                     : sizeof(T) == 4 ? "u32"
                                                      : "unsigned integer");
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    }
  }
};
template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, Error> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Decode<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>{std::move(*r)};
  }
};
template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, Error> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(detail::type_error(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Decode<T>::read(item);
      if (!r) return std::unexpected(Error{r.error().message, out.size()});
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// Reads the members of one record. Records that may also come as arrays read their
// fields by position instead: construct with the array and the field names in order.
class Fields {
 public:
  // `value` must outlive the reader. Fails when it is neither an object nor (when
  // `order` is given) an array.
  static std::expected<Fields, Error> of(const Value& value, std::string_view record,
                                         std::vector<std::string_view> order = {});

  // A required member: absent is "missing field `key`"; null is a type error unless T
  // itself accepts null.
  template <class T>
  std::expected<T, Error> req(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return std::unexpected(Error{"missing field `" + std::string(key) + "`"});
    return wrap(key, *v, Decode<T>::read(*v));
  }
  // An optional member: absent and null are both none.
  template <class T>
  std::expected<std::optional<T>, Error> opt(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = wrap(key, *v, Decode<T>::read(*v));
    if (!r) return std::unexpected(r.error());
    return std::optional<T>{std::move(*r)};
  }
  // An optional member with a default.
  template <class T>
  std::expected<T, Error> get_or(std::string_view key, T fallback) const {
    auto r = opt<T>(key);
    if (!r) return std::unexpected(r.error());
    return r->has_value() ? std::move(**r) : std::move(fallback);
  }
  // A member whose default only its absence gives: null is refused like any other value
  // of the wrong type, since null is not a way to ask for the default.
  template <class T>
  std::expected<T, Error> defaulted(std::string_view key, T fallback) const {
    const Value* v = find(key);
    if (!v) return fallback;
    return wrap(key, *v, Decode<T>::read(*v));
  }

 private:
  Fields(const Value& value, std::vector<std::string_view> order) : value_(&value), order_(std::move(order)) {}
  const Value* find(std::string_view key) const;
  std::size_t place_of(const Value& member) const;
  template <class T>
  std::expected<T, Error> wrap(std::string_view key, const Value& member, std::expected<T, Error> r) const {
    if (!r) return std::unexpected(Error{"field `" + std::string(key) + "`: " + r.error().message, place_of(member)});
    return r;
  }
  const Value* value_;
  std::vector<std::string_view> order_;
};

namespace detail {
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
// A document read for one record: when `members` is not empty, members of the outer
// object whose keys are not in it are skipped (checked for syntax and depth, not kept,
// and free to repeat); where each kept member ended is remembered.
struct Located {
  Value value;
  std::vector<Position> member_ends;  // one per kept member or element, in order
  Position end;
  // The error with the place it lies at: the end of the member it names, else the end
  // of the document.
  Error locate(Error error) const;
};
std::expected<Located, Error> parse_located(std::string_view text, std::span<const std::string_view> members);
}  // namespace detail

// Reads one record T from a whole text, as parse_strict reads it, except that members
// of the outer object whose keys are not in `members` (the keys T reads) are skipped:
// their values are not kept and such a key may repeat. Every error ends with
// " at line L column C": where reading stopped, or the end of the member at fault.
template <class T>
std::expected<T, Error> read_document(std::string_view text, std::initializer_list<std::string_view> members) {
  auto doc = detail::parse_located(text, std::span(members.begin(), members.size()));
  if (!doc) return std::unexpected(doc.error());
  auto r = Decode<T>::read(doc->value);
  if (!r) return std::unexpected(doc->locate(std::move(r.error())));
  return r;
}

}  // namespace ostrel::json
