#pragma once

// The SDK's timestamp value and its three wire forms: RFC 3339 date-times (read with or
// without offsets, written in UTC with "Z"), HTTP dates in IMF-fixdate form (read only)
// and epoch seconds (written only; read from JSON numbers with `from_fractional_secs`).
//
// A `DateTime` holds the floor of the instant in whole seconds plus the non-negative
// nanoseconds after it, so half a second before the epoch is (-1, 500000000).

#include <base_error/result.hpp>
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::date_time {

using i128 = __int128;

// Why a text could not be read as a date-time.
class DateTimeParseError final : public error::ErrorObject {
 public:
  struct Invalid {
    std::string message;
  };
  struct IntParseError {};
  using Kind = std::variant<Invalid, IntParseError>;

  static DateTimeParseError invalid(std::string message) {
    return DateTimeParseError(Invalid{std::move(message)});
  }
  static DateTimeParseError int_parse_error() { return DateTimeParseError(IntParseError{}); }

  const Kind& kind() const { return kind_; }
  // "invalid date-time: ..." or "failed to parse int".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const;
  friend bool operator==(const DateTimeParseError& a, const DateTimeParseError& b) {
    return a.to_string() == b.to_string();
  }

 private:
  explicit DateTimeParseError(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};
using DateTimeParseErrorKind = DateTimeParseError::Kind;

// An instant that a text form cannot express.
class DateTimeFormatError final : public error::ErrorObject {
 public:
  struct OutOfRange {
    std::string message;
  };
  using Kind = std::variant<OutOfRange>;

  static DateTimeFormatError out_of_range(std::string message) {
    return DateTimeFormatError(OutOfRange{std::move(message)});
  }
  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const;

 private:
  explicit DateTimeFormatError(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};
using DateTimeFormatErrorKind = DateTimeFormatError::Kind;

// A conversion between `DateTime` and another time representation that cannot hold it.
class ConversionError final : public error::ErrorObject {
 public:
  explicit ConversionError(const char* message) : message_(message) {}
  std::string_view message() const { return message_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const;

 private:
  const char* message_;
};

enum class TimestampFormat : std::uint8_t { Rfc3339, Rfc3339WithOffset, HttpDate, EpochSeconds };

enum class AllowOffsets : std::uint8_t { OffsetsAllowed, OffsetsForbidden };

class DateTime {
 public:
  constexpr DateTime() = default;

  static constexpr DateTime from_secs(std::int64_t seconds) { return DateTime(seconds, 0); }
  // `subsecond_nanos` must be below 1e9; anything else is a programming error and stops
  // the program.
  static DateTime from_secs_and_nanos(std::int64_t seconds, std::uint32_t subsecond_nanos);
  // Splits epoch nanoseconds by floor division; fails when the seconds need more than
  // 64 bits.
  [[nodiscard]] static base_error::Result<DateTime, ConversionError> from_nanos(i128 epoch_nanos);
  // Floors the value into seconds (saturating) and keeps the remainder as nanoseconds,
  // truncated toward zero. NaN and infinities are not meaningful inputs.
  static DateTime from_fractional_secs(double epoch_seconds);
  // Infallible: every system time fits.
  static DateTime from_system_time(std::chrono::system_clock::time_point t);
  static DateTime now() { return from_system_time(std::chrono::system_clock::now()); }

  constexpr std::int64_t secs() const { return seconds_; }
  constexpr std::uint32_t subsec_nanos() const { return subsecond_nanos_; }
  constexpr i128 as_nanos() const {
    return static_cast<i128>(seconds_) * 1'000'000'000 + subsecond_nanos_;
  }
  // The instant as seconds in a 64-bit float (loses precision far from the epoch).
  double as_secs_f64() const { return static_cast<double>(seconds_) + subsecond_nanos_ / 1e9; }

  [[nodiscard]] base_error::Result<std::chrono::system_clock::time_point, ConversionError>
  to_system_time() const;

  // RFC 3339 text, or epoch seconds when RFC 3339 cannot express the year. The debug
  // rendering is the same text.
  std::string to_string() const;
  std::string debug() const { return to_string(); }

  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  constexpr DateTime(std::int64_t s, std::uint32_t n) : seconds_(s), subsecond_nanos_(n) {}
  std::int64_t seconds_ = 0;
  std::uint32_t subsecond_nanos_ = 0;
};

namespace format {

namespace http_date {
// IMF-fixdate, optionally with one to three fraction digits after the seconds.
[[nodiscard]] base_error::Result<DateTime, DateTimeParseError> parse(std::string_view text);
}  // namespace http_date

namespace rfc3339 {
[[nodiscard]] base_error::Result<DateTime, DateTimeParseError> parse(std::string_view text,
                                                                     AllowOffsets offsets);
// UTC with "Z", at most six fraction digits (sub-microsecond nanoseconds are dropped).
[[nodiscard]] base_error::Result<std::string, DateTimeFormatError> format(const DateTime& value);
}  // namespace rfc3339

namespace epoch_seconds {
// Decimal seconds with up to nine fraction digits and no trailing zeros.
std::string format(const DateTime& value);
}  // namespace epoch_seconds

}  // namespace format

}  // namespace tazu_vorlin_types::date_time
