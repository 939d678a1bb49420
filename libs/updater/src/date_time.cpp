#include "ostrel/updater/date_time.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace ostrel::updater {
namespace {

// Reads exactly `n` ASCII digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

bool expect(std::string_view s, std::size_t at, char c) { return at < s.size() && s[at] == c; }

}  // namespace

// Accepts RFC 3339's internet date-time and nothing around it:
//   YYYY-MM-DD "T" HH:MM:SS [ "." 1*DIGIT ] ( "Z" / ("+" / "-") HH:MM )
// with "T" and "Z" in either case. Refuses: a missing or extra character anywhere, a
// space for "T", a date that does not exist (2023-02-29, day 0, month 13), an hour over
// 23, a minute over 59, a second over 60 (60 is a leap second and is taken as written), a
// fraction without digits, an offset without minutes or beyond 23:59. Fraction digits
// past the ninth are read and dropped, never rounded.
std::optional<DateTime> DateTime::parse_rfc3339(std::string_view s) {
  DateTime t;
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!expect(s, 4, '-') || !expect(s, 7, '-') || !(expect(s, 10, 'T') || expect(s, 10, 't')) || !expect(s, 13, ':') ||
      !expect(s, 16, ':'))
    return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;

  std::size_t at = 19;
  if (expect(s, at, '.')) {
    ++at;
    std::size_t first = at;
    std::uint32_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      t.nanosecond += static_cast<std::uint32_t>(s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (expect(s, at, 'Z') || expect(s, at, 'z')) {
    ++at;
  } else if (expect(s, at, '+') || expect(s, at, '-')) {
    int sign = s[at] == '-' ? -1 : 1;
    auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || !expect(s, at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    t.offset_seconds = sign * (*oh * 3600 + *om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  return t;
}

std::string DateTime::display() const {
  std::string fraction = fmt::format("{:09}", nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  int offset = std::abs(offset_seconds);
  return fmt::format("{}{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year < 0 ? "-" : "", std::abs(year),
                     month, day, hour, minute, second, fraction, offset_seconds < 0 ? '-' : '+', offset / 3600,
                     offset / 60 % 60, offset % 60);
}

}  // namespace ostrel::updater
