/*
 * Converts instants between epoch nanoseconds, fractional seconds, system clock times and text,
 * and renders the errors these conversions give. An instant is held as whole seconds plus a
 * nanosecond part from 0 to 999,999,999 that counts forward, so half a second before the epoch is
 * (-1 s, 500,000,000 ns). The conversions into a DateTime keep that form by rounding seconds down,
 * and the text writers rely on it.
 */
#include "tazu_vorlin_types/date_time.hpp"

#include <base_error/result.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "date_time_calendar.hpp"
#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_types::date_time {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

bool DateTimeParseError::fmt_display(debug_render::Formatter& f) const {
  if (auto* invalid = std::get_if<Invalid>(&kind_))
    return f.write("invalid date-time: ") && f.write(invalid->message);
  return f.write("failed to parse int");
}

bool DateTimeParseError::fmt_debug(debug_render::Formatter& f) const {
  // The kind is rendered by a callback so that it nests inside the outer struct output. It
  // captures this, which is fine because it is used before the function returns.
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    if (auto* invalid = std::get_if<Invalid>(&kind_))
      return g.debug_tuple("Invalid").field(invalid->message).finish();
    return g.write("IntParseError");
  }};
  return f.debug_struct("DateTimeParseError").field("kind", kind).finish();
}

std::string DateTimeParseError::debug() const {
  return debug_render::to_debug(static_cast<const error::ErrorObject&>(*this));
}

bool DateTimeFormatError::fmt_display(debug_render::Formatter& f) const {
  return f.write("date-time cannot be formatted since it is out of range: ") &&
         f.write(std::get<OutOfRange>(kind_).message);
}

bool DateTimeFormatError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    return g.debug_tuple("OutOfRange").field(std::get<OutOfRange>(kind_).message).finish();
  }};
  return f.debug_struct("DateTimeFormatError").field("kind", kind).finish();
}

std::string DateTimeFormatError::debug() const {
  return debug_render::to_debug(static_cast<const error::ErrorObject&>(*this));
}

bool ConversionError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_tuple("ConversionError").field(debug_render::Quoted{message_}).finish();
}

std::string ConversionError::debug() const {
  return debug_render::to_debug(static_cast<const error::ErrorObject&>(*this));
}

// A nanosecond part of a full second or more is a caller's error and ends in a fatal assertion; it
// is not carried into the seconds.
DateTime DateTime::from_secs_and_nanos(std::int64_t seconds, std::uint32_t subsecond_nanos) {
  if (subsecond_nanos >= kNanosPerSecond) {
    fatal_assertion(std::to_string(subsecond_nanos) + " is > 1_000_000_000");
  }
  return DateTime(seconds, subsecond_nanos);
}

base_error::Result<DateTime, ConversionError> DateTime::from_nanos(i128 epoch_nanos) {
  // Integer division truncates toward zero, so a negative remainder is moved up by one second: -1
  // gives (0, -1) and then (-1, 999999999).
  i128 seconds = epoch_nanos / kNanosPerSecond;
  i128 rem = epoch_nanos % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    seconds -= 1;
  }
  // The check comes after the rounding down, since that step can lower the seconds by one.
  if (seconds < std::numeric_limits<std::int64_t>::min() ||
      seconds > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(
        ConversionError("given epoch nanos are too large to fit into a DateTime"));
  }
  return DateTime(static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(rem));
}

DateTime DateTime::from_fractional_secs(double epoch_seconds) {
  // Float-to-integer conversions saturate (and map NaN to zero) instead of being
  // undefined, so that no input can trap here.
  auto saturate_i64 = [](double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    // The literal is 2^63. The largest int64 has no exact double, so this bound must be inclusive,
    // while -2^63 is exact, fits, and is left to the cast below.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  };
  auto saturate_u32 = [](double v) -> std::uint32_t {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
  };
  double whole = std::floor(epoch_seconds);
  std::int64_t seconds = saturate_i64(whole);
  // An infinite input makes this difference NaN, which becomes zero nanoseconds beside the
  // saturated seconds.
  std::uint32_t nanos = saturate_u32((epoch_seconds - whole) * 1e9);
  // For -1e-17 the floor is -1 and the fraction rounds to 1.0, giving 1e9 nanoseconds; the carry
  // turns that into (0, 0). At the largest second there is no room to carry, so only the
  // nanoseconds are reset.
  if (nanos == kNanosPerSecond) {
    nanos = 0;
    if (seconds != std::numeric_limits<std::int64_t>::max()) seconds += 1;
  }
  // Rounding can push the product just past 1e9 - 1 only to exactly 1e9 (handled above);
  // anything larger would need a fraction of at least one, which floor rules out.
  if (nanos > kNanosPerSecond) nanos = kNanosPerSecond - 1;
  return DateTime(seconds, nanos);
}

DateTime DateTime::from_system_time(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Every system time fits into epoch nanoseconds and therefore into a DateTime.
  return *from_nanos(static_cast<i128>(ns));
}

base_error::Result<std::chrono::system_clock::time_point, ConversionError>
DateTime::to_system_time() const {
  using Clock = std::chrono::system_clock;
  using Rep = Clock::duration::rep;
  // Multiplying before dividing keeps the precision. A clock with coarser ticks truncates toward
  // zero: with microseconds, -1500 ns becomes -1 tick.
  i128 ticks =
      as_nanos() * Clock::duration::period::den / (kNanosPerSecond * Clock::duration::period::num);
  if (ticks > std::numeric_limits<Rep>::max() || ticks < std::numeric_limits<Rep>::min()) {
    if (seconds_ >= 0)
      return std::unexpected(
          ConversionError("overflow occurred when adding duration to UNIX_EPOCH"));
    return std::unexpected(
        ConversionError("overflow occurred when subtracting duration from UNIX_EPOCH"));
  }
  return Clock::time_point(Clock::duration(static_cast<Rep>(ticks)));
}

// Gives text for any instant: RFC 3339 where that writer accepts the year, otherwise decimal epoch
// seconds. The first form drops digits below a microsecond, so it is not an exact copy of the
// value.
std::string DateTime::to_string() const {
  if (auto text = format::rfc3339::format(*this)) return std::move(*text);
  return format::epoch_seconds::format(*this);
}

}  // namespace tazu_vorlin_types::date_time
