#pragma once

#include <chrono>
#include <string>

namespace tazu_sigv4::date_time {

using SystemTime = std::chrono::system_clock::time_point;

// "20240102": the UTC date, year zero-padded to at least four digits.
std::string format_date(SystemTime t);
// "20240102T030405Z": the UTC date and time, sub-seconds dropped.
std::string format_date_time(SystemTime t);

}  // namespace tazu_sigv4::date_time
