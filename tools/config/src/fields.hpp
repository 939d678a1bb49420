// Reading one JSON object of a data file member by member: every member must be
// known (a misspelt key fails instead of being ignored), and every error names the
// file and the item.
#pragma once

#include "ostrel/config/model.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::config {

Result<json::Value> read_json(const std::filesystem::path& file);

class Fields {
 public:
  Fields(const json::Value& object, std::string file, std::string item);

  bool ok() const { return value_.is_object(); }
  Error error() const { return {file_, item_, "must be an object"}; }
  const std::string& file() const { return file_; }

  // The member, or null when absent; it counts as known from now on.
  const json::Value* take(std::string_view key);
  // A required text member.
  Result<std::string> text(std::string_view key);
  Result<std::vector<std::string>> strings(const json::Value& list, std::string_view key) const;
  // An error about a member of this object.
  std::unexpected<Error> fail(std::string_view key, std::string message) const;
  // Fails on the first member that nobody took.
  Result<void> finish() const;

 private:
  std::string path(std::string_view key) const;
  const json::Value& value_;
  std::string file_;
  std::string item_;
  std::set<std::string, std::less<>> taken_;
};

}  // namespace ostrel::config
