/*
 * Reads HTTP dates and RFC 3339 timestamps into instants, and writes instants as RFC 3339 or
 * decimal epoch seconds. Both readers settle the layout first, then check the ranges of the
 * components, and finally hand the fields to from_fields, which does no checking itself. The
 * writers go the other way, from seconds to a civil date, and share put_digits for padded numbers.
 * Failures come back as error values with the exact message a user sees.
 */
#include <array>
#include <base_error/result.hpp>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "date_time_calendar.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_vorlin_types::date_time::format {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The standard decimal integer reading: an optional "+" (and "-" for signed types),
// then one or more ASCII digits, no overflow.
template <class T>
bool parse_int(std::string_view s, T& out) {
  bool negative = false;
  // A minus sign is consumed for signed types only; for unsigned ones it stays and fails as a
  // non-digit below.
  if (!s.empty() && (s[0] == '+' || (std::is_signed_v<T> && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  Wide value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps value small enough not to overflow Wide, provided T is
    // narrower than 64 bits, as the 8-bit and 32-bit uses here are. A negative number may be one
    // larger in magnitude: -2147483648 fits an int32.
    if (value > static_cast<Wide>(std::numeric_limits<T>::max()) + (negative ? 1 : 0)) return false;
  }
  if (negative) value = -value;
  // The output is written only on success, so a failed call leaves the caller's value alone.
  out = static_cast<T>(value);
  return true;
}

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

DateTimeParseError invalid(std::string message) {
  return DateTimeParseError::invalid(std::move(message));
}

// Expects fields that already passed check_date and check_time. The offset is subtracted because
// local time runs ahead of UTC by that amount: 23:48:18 at +01:00 is 22:48:18 UTC.
DateTime from_fields(std::int64_t year, int month, int day, int hour, int minute, int second,
                     std::uint32_t nanos, std::int64_t offset_seconds) {
  std::int64_t days = calendar::days_from_civil(year, month, day);
  std::int64_t secs = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
  // Years within +-9999 are far inside the range of a DateTime.
  return *DateTime::from_nanos(static_cast<i128>(secs) * kNanosPerSecond + nanos);
}

// Writes at least width digits, padded with zeros, and more if the value needs them: (7, 2) gives
// "07". The value must not be negative.
void put_digits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  // Digits come out lowest first and are then copied in reverse. Running the body once lets zero
  // print as "0".
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

namespace http_date {

base_error::Result<DateTime, DateTimeParseError> parse(std::string_view text) {
  // Runs before trimming, so a non-ASCII byte is reported as such wherever it stands.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return std::unexpected(invalid("date-time must be ASCII"));
  }
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  const std::size_t len = text.size();
  // The length test must stay first, since the fixed indexes after it rely on at least 29
  // characters. 29 is the form without a fraction and 33 the one with ".123". The weekday is not
  // compared with the date.
  if (len < 29 || len > 33 || text.substr(len - 4) != " GMT" || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || (text[25] != ' ' && text[25] != '.')) {
    return std::unexpected(invalid("incorrectly shaped string"));
  }
  std::uint32_t nanos = 0;
  if (text[25] == '.') {
    // With a '.' at index 25 the length cannot be 29, because " GMT" would have to start there. So
    // digits is 0 to 3 and stays within kScale.
    const std::size_t digits = len - 30;
    std::uint32_t fraction = 0;
    if (!parse_int(text.substr(26, digits), fraction))
      return std::unexpected(DateTimeParseError::int_parse_error());
    // Indexed by the number of digits: ".05" is fraction 5 with two digits, so 5 * 10,000,000 =
    // 50,000,000 ns. Zero digits never get this far, as parse_int rejects empty text.
    static constexpr std::uint32_t kScale[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000};
    nanos = fraction * kScale[digits];
  }
  std::uint8_t hour = 0, minute = 0, second = 0;
  if (!parse_int(text.substr(17, 2), hour) || !parse_int(text.substr(20, 2), minute) ||
      !parse_int(text.substr(23, 2), second)) {
    return std::unexpected(DateTimeParseError::int_parse_error());
  }
  // Time is checked before month and date, which decides the message when several parts are bad.
  if (auto bad = calendar::check_time(hour, minute, second, nanos)) {
    return std::unexpected(invalid("time components are out of range: " + *bad));
  }
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  // Without a space on both sides the month stays 0 and fails below. Names are compared with their
  // exact case.
  if (text[7] == ' ' && text[11] == ' ') {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
    }
  }
  if (month == 0)
    return std::unexpected(invalid("invalid month: " + std::string(text.substr(7, 5))));
  std::int32_t year = 0;
  std::uint8_t day = 0;
  if (!parse_int(text.substr(12, 4), year) || !parse_int(text.substr(5, 2), day)) {
    return std::unexpected(DateTimeParseError::int_parse_error());
  }
  if (auto bad = calendar::check_date(year, month, day)) {
    return std::unexpected(invalid("date components are out of range: " + *bad));
  }
  return from_fields(year, month, day, hour, minute, second, nanos, 0);
}

}  // namespace http_date

namespace rfc3339 {

namespace {

// A strict reader of RFC 3339 section 5.6 date-times. Returns the failure description
// that goes into "invalid RFC-3339 date-time: {}".
class Reader {
 public:
  // Keeps a view and not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view s) : s_(s) {}

  base_error::Result<DateTime, std::string> read() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A missing separator is reported under the name of the component after it: no '-' after the
    // year reads as a bad month.
    if (!digits(4, year, "year") || !literal('-', "month") || !digits(2, month, "month") ||
        !literal('-', "day") || !digits(2, day, "day")) {
      return std::unexpected(error_);
    }
    if (pos_ >= s_.size() || (s_[pos_] != 'T' && s_[pos_] != 't'))
      return std::unexpected(std::string("missing time separator"));
    ++pos_;
    if (!digits(2, hour, "hour") || !literal(':', "minute") || !digits(2, minute, "minute") ||
        !literal(':', "second") || !digits(2, second, "second")) {
      return std::unexpected(error_);
    }
    std::uint32_t nanos = 0;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      std::size_t start = pos_;
      // The first digit is worth 100,000,000 ns, so ".52" adds 500,000,000 and 20,000,000.
      std::uint32_t scale = 100'000'000;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        // Digits beyond nanosecond precision are read and dropped.
        nanos += static_cast<std::uint32_t>(s_[pos_] - '0') * scale;
        // Reaches zero after the ninth digit, which is why further digits add nothing and cannot
        // overflow nanos.
        scale /= 10;
        ++pos_;
      }
      if (pos_ == start)
        return std::unexpected(std::string("the 'subsecond' component could not be parsed"));
    }
    std::int64_t offset = 0;
    if (pos_ >= s_.size()) return std::unexpected(std::string("the 'offset' component is missing"));
    char c = s_[pos_];
    if (c == 'Z' || c == 'z') {
      ++pos_;
    } else if (c == '+' || c == '-') {
      ++pos_;
      int oh = 0, om = 0;
      if (!digits(2, oh, "offset hour") || !literal(':', "offset minute") ||
          !digits(2, om, "offset minute")) {
        return std::unexpected(error_);
      }
      if (oh > 23) return std::unexpected(calendar::range_message("offset hour", 0, 23));
      if (om > 59) return std::unexpected(calendar::range_message("offset minute", 0, 59));
      // The sign belongs to the whole offset: -00:30 is -1800 seconds, and subtracting it moves
      // the instant 1800 seconds later.
      offset = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
    } else {
      return std::unexpected(std::string("the 'offset' component could not be parsed"));
    }
    if (pos_ != s_.size()) return std::unexpected(std::string("unexpected trailing characters"));
    // Calendar ranges come last, so a malformed tail is reported before an impossible day. A
    // second of 60 is refused here as well.
    if (auto bad = calendar::check_date(year, month, day)) return std::unexpected(*bad);
    if (auto bad = calendar::check_time(hour, minute, second, nanos)) return std::unexpected(*bad);
    return from_fields(year, month, day, hour, minute, second, nanos, offset);
  }

 private:
  // Takes exactly n ASCII digits, with no sign or space. After a failure pos_ may have moved, so
  // read() has to stop, as it does.
  bool digits(int n, int& out, const char* component) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') {
        error_ = std::string("the '") + component + "' component could not be parsed";
        return false;
      }
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  bool literal(char c, const char* component) {
    if (pos_ >= s_.size() || s_[pos_] != c) {
      error_ = std::string("the '") + component + "' component could not be parsed";
      return false;
    }
    ++pos_;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Ends with a space because a second sentence can follow it; when it stands alone the space stays
// in the message.
constexpr std::string_view kRangeSentence =
    "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and "
    "9999-12-31T23:59:59.999Z. ";

// The instants the calendar holds: -9999-01-01T00:00:00Z up to the last nanosecond of
// 9999-12-31, as epoch nanoseconds.
constexpr i128 kMinCalendarNanos = static_cast<i128>(-377'705'116'800) * kNanosPerSecond;
// The range text in format() spells out both limits as digits and has to change together with
// these constants.
constexpr i128 kMaxCalendarNanos =
    static_cast<i128>(253'402'300'799) * kNanosPerSecond + 999'999'999;

}  // namespace

base_error::Result<DateTime, DateTimeParseError> parse(std::string_view text,
                                                       AllowOffsets offsets) {
  // Tests for a capital 'Z' only, so empty text and a lowercase 'z' get the offset message too,
  // before anything else is looked at.
  if (offsets == AllowOffsets::OffsetsForbidden && (text.empty() || text.back() != 'Z')) {
    return std::unexpected(
        invalid("Vorlin does not support timezone offsets in RFC-3339 date times"));
  }
  // Index 10 follows a full YYYY-MM-DD. Text of ten characters or fewer goes on to the reader,
  // which names the missing part.
  if (text.size() > 10 && text[10] != 'T' && text[10] != 't') {
    return std::unexpected(invalid("RFC-3339 only allows `T` as a separator for date-time values"));
  }
  auto result = Reader(text).read();
  if (!result) return std::unexpected(invalid("invalid RFC-3339 date-time: " + result.error()));
  return *result;
}

base_error::Result<std::string, DateTimeFormatError> format(const DateTime& value) {
  const i128 nanos = value.as_nanos();
  // Must come before the calendar step, since the seconds of a DateTime can lie far outside the
  // years it covers.
  if (nanos < kMinCalendarNanos || nanos > kMaxCalendarNanos) {
    return std::unexpected(DateTimeFormatError::out_of_range(
        std::string(kRangeSentence) +
        "timestamp must be in the range -377705116800000000000..=253402300799999999999"));
  }
  // Within the calendar range the whole seconds fit comfortably.
  const std::int64_t secs = value.secs();
  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t sod = secs % kSecondsPerDay;
  // Rounds the day down for instants before the epoch: -1 becomes day -1 with 86399 seconds, which
  // is 23:59:59 on 1969-12-31.
  if (sod < 0) {
    sod += kSecondsPerDay;
    days -= 1;
  }
  const auto date = calendar::civil_from_days(days);
  // Years -9999 to 0 pass the nanosecond range but have no RFC 3339 form, so they fail with the
  // general sentence alone.
  if (date.year < 1 || date.year > 9999) {
    return std::unexpected(DateTimeFormatError::out_of_range(std::string(kRangeSentence)));
  }
  std::string out;
  out.reserve(33);
  put_digits(out, date.year, 4);
  out.push_back('-');
  put_digits(out, date.month, 2);
  out.push_back('-');
  put_digits(out, date.day, 2);
  out.push_back('T');
  put_digits(out, sod / 3600, 2);
  out.push_back(':');
  put_digits(out, sod / 60 % 60, 2);
  out.push_back(':');
  put_digits(out, sod % 60, 2);
  // Truncates and does not round, so 999 ns leaves no fraction and the time never moves into the
  // next second.
  const std::uint32_t micros = value.subsec_nanos() / 1000;
  if (micros != 0) {
    out.push_back('.');
    // Padded to six digits and then stripped of trailing zeros: 520000 gives ".52". As micros is
    // not zero, the stripping stops at a digit.
    put_digits(out, micros, 6);
    while (out.back() == '0') out.pop_back();
  }
  out.push_back('Z');
  return out;
}

}  // namespace rfc3339

namespace epoch_seconds {

std::string format(const DateTime& value) {
  std::string out;
  std::int64_t secs = value.secs();
  std::uint32_t nanos = value.subsec_nanos();
  if (nanos == 0) return std::to_string(secs);
  if (secs < 0) {
    // Write the exact value: (-2 s, +0.5 s) is -1.5, not the floor followed by the fraction.
    out.push_back('-');
    // Adding one before negating makes even the smallest int64 safe to negate. For (-2 s,
    // 500,000,000 ns) this writes 1, and the complement below gives the .5 of -1.5.
    put_digits(out, -(secs + 1), 1);
    nanos = static_cast<std::uint32_t>(kNanosPerSecond) - nanos;
  } else {
    put_digits(out, secs, 1);
  }
  out.push_back('.');
  put_digits(out, nanos, 9);
  while (out.back() == '0') out.pop_back();
  return out;
}

}  // namespace epoch_seconds

}  // namespace tazu_vorlin_types::date_time::format
