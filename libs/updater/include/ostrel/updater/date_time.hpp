// RFC 3339 date-times as an update manifest's "pub_date" holds them, and the text the
// web application shows for one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::updater {

// A date-time as written: the local date and time and their offset from UTC.
struct DateTime {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 for a leap second
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC

  // "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "T" and "Z" in either case. The
  // date must exist; fraction digits beyond the ninth are dropped.
  static std::optional<DateTime> parse_rfc3339(std::string_view text);

  // "2024-03-01 8:05:09.0 +00:00:00": the year in at least four digits, the hour
  // without a leading zero, the nanoseconds without trailing zeros (one digit kept),
  // the offset with its seconds ("+" for a zero offset).
  std::string display() const;
};

}  // namespace ostrel::updater
