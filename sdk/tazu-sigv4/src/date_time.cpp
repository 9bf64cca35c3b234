/*
 * Renders a system_clock time as the UTC texts "20240102" and "20240102T030405Z". Both formatters
 * go through civil, so they round down to whole seconds alike and the date part of both is the
 * same.
 */
#include "tazu_sigv4/date_time.hpp"

#include <cstdio>

namespace tazu_sigv4::date_time {

namespace {

struct Civil {
  long long year;
  unsigned month, day, hour, minute, second;
};

Civil civil(SystemTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t.time_since_epoch()).count();
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // Division truncates toward zero. One second before 1970 gives day 0 and rem -1, which becomes
  // day -1 and rem 86399, or 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // The computed year starts in March, so January and February belong to the next calendar year.
  const long long y = yoe + era * 400 + (m <= 2);
  return Civil{y,
               m,
               d,
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem / 60 % 60),
               static_cast<unsigned>(rem % 60)};
}

std::string date_text(const Civil& c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u", c.year, c.month, c.day);
  return buf;
}

}  // namespace

std::string format_date(SystemTime t) { return date_text(civil(t)); }

std::string format_date_time(SystemTime t) {
  const Civil c = civil(t);
  char buf[24];
  std::snprintf(buf, sizeof buf, "T%02u%02u%02uZ", c.hour, c.minute, c.second);
  return date_text(c) + buf;
}

}  // namespace tazu_sigv4::date_time
