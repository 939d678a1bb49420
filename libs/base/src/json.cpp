#include "ostrel/base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>

namespace ostrel::json {
namespace {

using detail::Position;

// Hands the text to nlohmann's lexer one character at a time and records how far it
// has read, so that faults and member ends can be placed in the text.
class TrackedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars(const char* at, const char** reach) : at_(at), reach_(reach) {}
  reference operator*() const { return *at_; }
  TrackedChars& operator++() {
    *reach_ = ++at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** reach_;
};

// Line and column of byte offsets, asked for in increasing order.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  Position at(std::size_t offset) {
    if (offset < scanned_) *this = Lines(text_);
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] != '\n') continue;
      ++line_;
      line_start_ = scanned_ + 1;
    }
    return {line_, offset - line_start_};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

std::string with_position(std::string message, Position where) {
  return fmt::format("{} at line {} column {}", message, where.line, where.column);
}

// nlohmann's own text without its prefixes and without the echo of the token it was
// reading, which may be part of a secret (a token reply cut short).
std::string describe(const nlohmann::detail::exception& e, const std::string& last_token) {
  std::string text = e.what();
  if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  if (text.starts_with("parse error"))
    if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  const std::string echo = "; last read: '" + last_token + "'";
  if (auto at = text.find(echo); at != std::string::npos) text.erase(at, echo.size());
  return text;
}

// Builds the document from nlohmann's SAX events: its parser keeps its own state in
// a heap stack, and this builder does too, so no depth of input reaches the C++ stack.
class Builder {
 public:
  Builder(std::string_view text, std::span<const std::string_view> members)
      : text_(text), reach_(text.data()), lines_(text), members_(members) {}

  TrackedChars begin() { return TrackedChars(text_.data(), &reach_); }
  TrackedChars end() { return TrackedChars(text_.data() + text_.size(), &reach_); }

  bool null() { return scalar(nullptr); }
  bool boolean(bool b) { return scalar(b); }
  bool number_integer(std::int64_t n) { return number(n); }
  bool number_unsigned(std::uint64_t n) { return number(n); }
  bool number_float(double d, const std::string&) { return number(d); }
  bool string(std::string& s) { return scalar(std::move(s)); }
  bool binary(Value::binary_t&) { return fail("binary value"); }
  bool start_object(std::size_t) { return open(Value::object(), true); }
  bool start_array(std::size_t) { return open(Value::array(), false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Frame& f = frames_.back();
    f.key = std::move(key);
    f.skip_value = false;
    if (!f.container) return true;  // inside a skipped value only syntax and depth count
    if (frames_.size() == 1 && !members_.empty() && std::ranges::find(members_, f.key) == members_.end()) {
      f.skip_value = true;
      return true;
    }
    if (!f.keys.insert(f.key).second) return fail("duplicate field `" + f.key + "`");
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& e) {
    return fail(describe(e, last_token));
  }

  bool failed() const { return error_.has_value(); }
  Refusal refusal() && {
    std::vector<std::string> path;
    for (const Frame& f : frames_)
      path.push_back(f.object ? f.key : std::to_string(f.elements == 0 ? 0 : f.elements - 1));
    return Refusal{error_.value_or(Error{"malformed JSON"}), std::move(path), std::move(root_)};
  }
  detail::Located located() && { return {std::move(root_), std::move(member_ends_), end_}; }

 private:
  struct Frame {
    Value* container;  // null inside a skipped value
    bool object;
    std::string key{};         // object: the member being read
    bool skip_value = false;   // object: that member is skipped
    std::size_t elements = 0;  // array: elements begun
    std::unordered_set<std::string> keys{};
  };

  Position here(std::size_t offset) { return lines_.at(offset); }
  std::size_t read_so_far() const { return static_cast<std::size_t>(reach_ - text_.data()); }

  bool fail(std::string message) {
    error_ = Error{with_position(std::move(message), here(read_so_far()))};
    return false;
  }

  // Where the next value goes, or null when it is skipped.
  Value* place(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (!f.object) ++f.elements;
    if (!f.container || (f.object && f.skip_value)) return nullptr;
    if (f.object) return &f.container->emplace(f.key, std::move(v)).first.value();
    f.container->push_back(std::move(v));
    return &f.container->back();
  }

  // A value ended at `offset`; the ends of the outer value's kept members are kept.
  void ended(bool kept, std::size_t offset) {
    if (frames_.empty()) end_ = here(offset);
    else if (frames_.size() == 1 && kept) member_ends_.push_back(here(offset));
  }

  template <class V>
  bool scalar(V&& v) {
    bool kept = place(Value(std::forward<V>(v))) != nullptr;
    ended(kept, read_so_far());
    return true;
  }
  // The lexer reads one character past a number before it knows the number ended;
  // a number's last character is always a digit.
  template <class N>
  bool number(N n) {
    std::size_t offset = read_so_far();
    if (offset > 0 && (text_[offset - 1] < '0' || text_[offset - 1] > '9')) --offset;
    bool kept = place(Value(n)) != nullptr;
    ended(kept, offset);
    return true;
  }
  bool open(Value empty, bool object) {
    if (frames_.size() >= max_depth) {
      if (!frames_.back().object) ++frames_.back().elements;
      return fail(fmt::format("nesting deeper than {} levels", max_depth));
    }
    Value* slot = place(std::move(empty));
    frames_.push_back(Frame{slot, object});
    return true;
  }
  bool close() {
    bool kept = frames_.back().container != nullptr;
    frames_.pop_back();
    ended(kept, read_so_far());
    return true;
  }

  std::string_view text_;
  const char* reach_;
  Lines lines_;
  std::span<const std::string_view> members_;
  std::vector<Frame> frames_;
  Value root_;
  std::vector<Position> member_ends_;
  Position end_;
  std::optional<Error> error_;
};

// The UTF-16 code unit of the escape that starts at `at` (a backslash, "u" and four
// hex digits), or none.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  const char* digits = text.data() + at + 2;
  auto [end, ec] = std::from_chars(digits, digits + 4, unit, 16);
  if (ec != std::errc{} || end != digits + 4) return std::nullopt;
  return unit;
}

bool high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON.stringify escapes a surrogate without its partner (a title cut in the middle
// of an emoji) rather than refusing it; such an escape reads as U+FFFD, as a
// browser's TextEncoder writes it. The escape keeps its length, so every position in
// the text stays where it was. Any other escape (an escaped backslash too) is passed
// over whole.
std::string_view lone_surrogates_replaced(std::string_view text, std::string& repaired) {
  bool copied = false;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    auto unit = escaped_unit(text, at);
    if (!unit) {
      at += 2;
      continue;
    }
    if (high_surrogate(*unit)) {
      auto next = escaped_unit(text, at + 6);
      if (next && low_surrogate(*next)) {
        at += 12;
        continue;
      }
    }
    if (high_surrogate(*unit) || low_surrogate(*unit)) {
      if (!copied) repaired.assign(text);
      copied = true;
      repaired.replace(at + 2, 4, "FFFD");
    }
    at += 6;
  }
  return copied ? std::string_view(repaired) : text;
}

// Runs nlohmann's parser over the whole text with the builder.
bool build(Builder& builder) {
  bool ok = Value::sax_parse(builder.begin(), builder.end(), &builder, nlohmann::json::input_format_t::json, true);
  return ok && !builder.failed();
}

}  // namespace

std::expected<Value, Refusal> parse_strict_traced(std::string_view text) {
  std::string repaired;
  Builder builder(lone_surrogates_replaced(text, repaired), {});
  if (!build(builder)) return std::unexpected(std::move(builder).refusal());
  auto doc = std::move(builder).located();
  return std::move(doc.value);
}

std::expected<Value, Error> parse_strict(std::string_view text) {
  auto parsed = parse_strict_traced(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().error));
  return std::move(*parsed);
}

namespace detail {

std::expected<Located, Error> parse_located(std::string_view text, std::span<const std::string_view> members) {
  std::string repaired;
  Builder builder(lone_surrogates_replaced(text, repaired), members);
  if (!build(builder)) return std::unexpected(std::move(builder).refusal().error);
  return std::move(builder).located();
}

Error Located::locate(Error error) const {
  Position where = error.member && *error.member < member_ends.size() ? member_ends[*error.member] : end;
  return Error{with_position(std::move(error.message), where), error.member};
}

}  // namespace detail

// nlohmann::json keeps object members sorted by key; the conversion copies member by
// member, as deep as the value, which its reader bounded.
std::string dump_sorted(const Value& value) { return nlohmann::json(value).dump(); }

std::string type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::number_float: return "floating point";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}

namespace detail {

Error type_error(const Value& v, std::string_view expected) {
  std::string shown;
  if (v.is_string()) shown = fmt::format("string {}", v.dump());
  else if (v.is_number() || v.is_boolean()) shown = fmt::format("{} `{}`", type_name(v), v.dump());
  else shown = type_name(v);
  return Error{fmt::format("invalid type: {}, expected {}", shown, expected)};
}

std::expected<std::int64_t, Error> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                               std::string_view what) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max))
      return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected {}", u, what)});
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max)
      return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected {}", i, what)});
    return i;
  }
  return std::unexpected(type_error(v, what));
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view what) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected {}", u, what)});
    return u;
  }
  if (v.is_number_integer())
    return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), what)});
  return std::unexpected(type_error(v, what));
}

}  // namespace detail

std::expected<Fields, Error> Fields::of(const Value& value, std::string_view record,
                                        std::vector<std::string_view> order) {
  if (value.is_object()) return Fields(value, {});
  if (value.is_array() && !order.empty()) {
    if (value.size() > order.size())
      return std::unexpected(
          Error{fmt::format("invalid length {}, expected {} with {} elements", value.size(), record, order.size())});
    return Fields(value, std::move(order));
  }
  return std::unexpected(detail::type_error(value, fmt::format("struct {}", record)));
}

const Value* Fields::find(std::string_view key) const {
  if (value_->is_object()) {
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < order_.size(); ++i)
    if (order_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
  return nullptr;
}

std::size_t Fields::place_of(const Value& member) const {
  std::size_t place = 0;
  for (const auto& item : *value_) {
    if (&item == &member) break;
    ++place;
  }
  return place;
}

}  // namespace ostrel::json
