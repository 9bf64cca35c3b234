#pragma once

// Proleptic Gregorian calendar arithmetic over the years -9999 to 9999, with the range
// checks and messages that date-time errors show.

#include <cstdint>
#include <optional>
#include <string>

namespace tazu_vorlin_types::date_time::calendar {

inline constexpr int kMinYear = -9999;
inline constexpr int kMaxYear = 9999;

inline bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && is_leap_year(y)) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (month 1-12, day 1-31).
inline std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

inline CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2), m, d};
}

// "hour must be in the range 0..=23"; the day adds " for the given month and year".
inline std::string range_message(const char* name, long long min, long long max,
                                 bool conditional = false) {
  std::string out = name;
  out += " must be in the range ";
  out += std::to_string(min);
  out += "..=";
  out += std::to_string(max);
  if (conditional) out += " for the given month and year";
  return out;
}

// Checks year, month and day; returns the range message of the first bad component.
inline std::optional<std::string> check_date(std::int64_t year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) return range_message("year", kMinYear, kMaxYear);
  if (month < 1 || month > 12) return range_message("month", 1, 12);
  const int dim = days_in_month(year, month);
  if (day < 1 || day > dim) return range_message("day", 1, dim, true);
  return std::nullopt;
}

inline std::optional<std::string> check_time(int hour, int minute, int second,
                                             std::uint32_t nanos) {
  if (hour < 0 || hour > 23) return range_message("hour", 0, 23);
  if (minute < 0 || minute > 59) return range_message("minute", 0, 59);
  if (second < 0 || second > 59) return range_message("second", 0, 59);
  if (nanos > 999'999'999u) return range_message("nanosecond", 0, 999'999'999);
  return std::nullopt;
}

}  // namespace tazu_vorlin_types::date_time::calendar
