/*
 * Parses a JSON file and hands out one object's members while recording which were asked for. A
 * caller builds the reader, tests ok(), takes the keys it knows and calls finish() last; a key not
 * taken by then becomes an error. The reader keeps a reference to the JSON, so the parsed value
 * must outlive it and the pointers it returns.
 */
#include "fields.hpp"

#include "ostrel/base/fs.hpp"

namespace ostrel::config {

std::string Error::text() const {
  std::string out = file;
  if (!item.empty()) out += ": " + item;
  return out + ": " + message;
}

Result<json::Value> read_json(const std::filesystem::path& file) {
  auto text = fs::read_file(file);
  if (!text) return std::unexpected(Error{file.string(), "", text.error().message});
  auto value = json::parse_strict(*text);
  if (!value) return std::unexpected(Error{file.string(), "", value.error().message});
  return std::move(*value);
}

Fields::Fields(const json::Value& object, std::string file, std::string item)
    : value_(object), file_(std::move(file)), item_(std::move(item)) {}

std::string Fields::path(std::string_view key) const {
  // Item "permissions[1]" and key "identifier" give "permissions[1].identifier"; at the top level,
  // where the item is empty, the key stands alone.
  if (item_.empty()) return std::string(key);
  if (key.empty()) return item_;
  return item_ + "." + std::string(key);
}

const json::Value* Fields::take(std::string_view key) {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end()) return nullptr;
  // Recorded before the caller looks at the value, so a member of the wrong type is reported for
  // its type and not as unknown.
  taken_.emplace(key);
  return &*it;
}

Result<std::string> Fields::text(std::string_view key) {
  const json::Value* v = take(key);
  if (!v) return fail(key, "is missing");
  if (!v->is_string()) return fail(key, "must be a text");
  return v->get<std::string>();
}

Result<std::vector<std::string>> Fields::strings(const json::Value& list, std::string_view key) const {
  if (!list.is_array()) return fail(key, "must be a list of texts");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) return fail(std::string(key) + "[" + std::to_string(i) + "]", "must be a text");
    out.push_back(list[i].get<std::string>());
  }
  return out;
}

std::unexpected<Error> Fields::fail(std::string_view key, std::string message) const {
  return std::unexpected(Error{file_, path(key), std::move(message)});
}

Result<void> Fields::finish() const {
  for (auto it = value_.begin(); it != value_.end(); ++it)
    if (!taken_.count(it.key())) return fail(it.key(), "is not a known key");
  return {};
}

}  // namespace ostrel::config
