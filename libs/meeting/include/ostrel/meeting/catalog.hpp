// The meeting applications the detector knows: the built-in list, the user's changes to
// it, and the one place that decides which application a process or stream name is.
#pragma once

#include "ostrel/base/json.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::meeting {

// A dedicated meeting application, or a web browser that may host a web meeting.
enum class AppKind : std::uint8_t { Meeting, Browser };

std::string_view to_text(AppKind kind);
json::Value to_json(AppKind kind);

// Process names per platform. Only `linux` is consulted here; the others are carried.
struct ProcessNames {
  std::vector<std::string> windows;
  std::vector<std::string> macos;
  std::vector<std::string> linux;
};

struct Entry {
  std::string id;  // compared byte for byte
  std::string name;
  AppKind kind = AppKind::Meeting;
  std::uint32_t priority = 0;  // smaller wins
  ProcessNames processes;
};

// An application the user added; merged as a meeting application of priority 50.
struct CustomApp {
  std::string id;
  std::string name;
  std::string process;

  json::Value to_json() const;
  std::string to_json_text() const;
};

// The user's changes, stored under "meeting.apps".
struct Overrides {
  std::vector<std::string> disabled;
  std::vector<CustomApp> custom;

  json::Value to_json() const;
  std::string to_json_text() const;
  static std::expected<Overrides, json::Error> from_json_text(std::string_view text);
};

class Catalog {
 public:
  // Catalog JSON: an object whose "apps" member lists the entries.
  static std::expected<Catalog, json::Error> from_json(std::string_view text);
  // The built-in "meeting-apps.json", parsed anew for every caller. A built-in text that
  // does not parse is a defect of the build and throws std::logic_error.
  static Catalog bundled();

  // The entry a process or stream name belongs to: the last path component, trimmed and
  // fully lower-cased, equal to a lower-cased Linux name; the first entry in priority
  // order wins. Null when none matches. The pointer lives as long as the catalog.
  const Entry* match_name(std::string_view name) const;

  // Drops the disabled ids, appends the usable custom applications, sorts by priority.
  Catalog with_overrides(const Overrides& overrides) &&;

  // Sorted by priority, ascending; equal priorities keep their order of reading.
  const std::vector<Entry>& apps() const { return apps_; }

 private:
  explicit Catalog(std::vector<Entry> apps);
  std::vector<Entry> apps_;
  // The Linux names of each entry, lower-cased once.
  std::vector<std::vector<std::string>> lowered_;
};

// The form in which names are compared: after the last "/" or "\", trimmed, lower-cased.
std::string normalize_name(std::string_view name);

}  // namespace ostrel::meeting

namespace ostrel::json {
template <>
struct Decode<meeting::AppKind> {
  static std::expected<meeting::AppKind, Error> read(const Value& v);
};
template <>
struct Decode<meeting::CustomApp> {
  static std::expected<meeting::CustomApp, Error> read(const Value& v);
};
template <>
struct Decode<meeting::Overrides> {
  static std::expected<meeting::Overrides, Error> read(const Value& v);
};
}  // namespace ostrel::json
