#include "ostrel/base/json.hpp"

#include <fmt/format.h>

#include <set>

namespace ostrel::json {
namespace {

struct DuplicateKey {
  std::string key;
};

nlohmann::json to_sorted(const Value& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, item] : v.items()) out[k] = to_sorted(item);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(to_sorted(item));
    return out;
  }
  return nlohmann::json::parse(v.dump());
}

}  // namespace

std::expected<Value, Error> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Value::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& d) {
    return std::unexpected(Error{"duplicate field `" + d.key + "`"});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{e.what()});
  }
}

std::string dump_sorted(const Value& value) { return to_sorted(value).dump(); }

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
      return std::unexpected(Error{fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                               record, order.size())});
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

}  // namespace ostrel::json
