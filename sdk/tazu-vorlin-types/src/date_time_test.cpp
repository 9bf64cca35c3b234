/*
 * Pins down the parsing, formatting and conversion of instants with tables of literal inputs and
 * results, followed by a round trip over random values. Parse results are flattened into one
 * string, so a table row can expect a value or an exact error message in the same column. The
 * edges get most of the attention: fractions before the epoch, the first and last writable second,
 * and seconds at the limits of int64. Many rows also fix which check reports first when a text is
 * wrong in more than one way.
 */
#include "tazu_vorlin_types/date_time.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <random>
#include <string>
#include <variant>

namespace dt = tazu_vorlin_types::date_time;
using dt::AllowOffsets;
using dt::DateTime;

namespace {

// A success becomes "seconds nanoseconds" and a failure "error: " plus the message. The
// nanoseconds are not padded, so "784111777 5000000" means 5 ms.
std::string parse_outcome(const base_error::Result<DateTime, dt::DateTimeParseError>& r) {
  if (!r) return "error: " + r.error().to_string();
  return std::to_string(r->secs()) + " " + std::to_string(r->subsec_nanos());
}

TEST(HttpDate, ParsesTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string bad_shape = "error: invalid date-time: incorrectly shaped string";
  // The fraction rows show that leading zeros count: .5, .05 and .005 are 500, 50 and 5 ms. A
  // fourth digit makes the text 34 characters long and fails on shape. The row with both a bad
  // month and hour 24 expects the hour message, as time is checked first. Leap years follow the
  // century rule, so 29 February is valid in 1996 but not in 1900.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "784111777 0"},
      {" \t Sun, 06 Nov 1994 08:49:37 GMT\t \r\n", "784111777 0"},
      {"Sun, 06 Nov 1994 08:49:37.5 GMT", "784111777 500000000"},
      {"Sun, 06 Nov 1994 08:49:37.05 GMT", "784111777 50000000"},
      {"Sun, 06 Nov 1994 08:49:37.005 GMT", "784111777 5000000"},
      {"Sun, 06 Nov 1994 08:49:37. GMT", "error: failed to parse int"},
      {"Sun, 06 Nov 1994 08:49:37.0005 GMT", bad_shape},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", "784111777 0"},
      {"Sun, 06 Nov 1994 08:49:37 abc GMT", "784111777 0"},
      {"Sun, 06 nov 1994 08:49:37 GMT", "error: invalid date-time: invalid month:  nov "},
      {"Sun, 31 Nov 1994 08:49:37 GMT",
       "error: invalid date-time: date components are out of range: day must be in the range "
       "1..=30 for the given "
       "month and year"},
      {"Sun, 29 Feb 1996 00:00:00 GMT", "825552000 0"},
      {"Sun, 29 Feb 1900 00:00:00 GMT",
       "error: invalid date-time: date components are out of range: day must be in the range "
       "1..=28 for the given "
       "month and year"},
      {"Sun, 06 Nov 1994 24:00:00 GMT",
       "error: invalid date-time: time components are out of range: hour must be in the range "
       "0..=23"},
      {"Sun, 06 xxx 1994 24:00:00 GMT",
       "error: invalid date-time: time components are out of range: hour must be in the range "
       "0..=23"},
      {"Sun, 06 Nov 1994 08:60:00 GMT",
       "error: invalid date-time: time components are out of range: minute must be in the range "
       "0..=59"},
      {"Sun, 06 Nov 1994 08:49:37 UTC", bad_shape},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", "784111777 0"},
      {"Sun, 06 Nov 1994 08-49:37 GMT", bad_shape},
      {"", bad_shape},
      {"Sun, 06 Nov 1994 0a:49:37 GMT", "error: failed to parse int"},
      {"Sun, 06 Nov 1994 +8:49:37 GMT", "784111777 0"},
      {"Sun, 06 Nov 19x4 08:49:37 GMT", "error: failed to parse int"},
      {"Sun, 06 Nov 1994 08:49:37 GMT\xc3\xa9",
       "error: invalid date-time: date-time must be ASCII"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "0 0"},
      {"Fri, 31 Dec 9999 23:59:59.999 GMT", "253402300799 999000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outcome(dt::format::http_date::parse(c.input)), c.expected) << c.input;
  }
}

TEST(Rfc3339, ParsesTable) {
  struct Case {
    std::string input;
    AllowOffsets offsets;
    std::string expected;
  };
  const auto F = AllowOffsets::OffsetsForbidden;
  const auto A = AllowOffsets::OffsetsAllowed;
  const std::string offsets_msg =
      "error: invalid date-time: Vorlin does not support timezone offsets in RFC-3339 date times";
  // The same instant at +01:00 is 3600 seconds lower, and at -00:30 it is 1800 seconds higher.
  // "2019-12-16Z" and "19-12-16T23:48:18Z" have something other than 'T' at index 10, so they get
  // the separator message, while "2019-12-16" ends before that index and reaches the reader.
  // Twelve fraction digits are accepted, but just the first nine count.
  const Case cases[] = {
      {"2019-12-16T23:48:18.52Z", F, "1576540098 520000000"},
      {"2019-12-16t23:48:18.52Z", F, "1576540098 520000000"},
      {"2019-12-16 23:48:18.52Z", F,
       "error: invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
      {"2019-12-16T23:48:18.52+01:00", F, offsets_msg},
      {"2019-12-16T23:48:18.52+01:00", A, "1576536498 520000000"},
      {"2019-12-16T23:48:18.52-00:30", A, "1576541898 520000000"},
      {"2019-12-16T23:48:18.52z", F, offsets_msg},
      {"2019-12-16T23:48:18.52z", A, "1576540098 520000000"},
      {"", F, offsets_msg},
      {"1970-01-01T00:00:00Z", F, "0 0"},
      {"1969-12-31T23:59:59.5Z", F, "-1 500000000"},
      {"1970-01-01T00:00:00.123456789123Z", F, "0 123456789"},
      {"0001-01-01T00:00:00Z", F, "-62135596800 0"},
      {"9999-12-31T23:59:59.999999999Z", F, "253402300799 999999999"},
      {"2019-02-29T00:00:00Z", F,
       "error: invalid date-time: invalid RFC-3339 date-time: day must be in the range 1..=28 for "
       "the given month and year"},
      {"2019-12-16T24:00:00Z", F,
       "error: invalid date-time: invalid RFC-3339 date-time: hour must be in the range 0..=23"},
      {"2019-12-16T23:48:18.Z", F,
       "error: invalid date-time: invalid RFC-3339 date-time: the 'subsecond' component could not "
       "be parsed"},
      {"2019-12-16Z", F,
       "error: invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
      {"2019-12-16", A,
       "error: invalid date-time: invalid RFC-3339 date-time: missing time separator"},
      {"2019-12-16T23:48:18ZZ", F,
       "error: invalid date-time: invalid RFC-3339 date-time: unexpected trailing characters"},
      {"19-12-16T23:48:18Z", F,
       "error: invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outcome(dt::format::rfc3339::parse(c.input, c.offsets)), c.expected) << c.input;
  }
}

TEST(Rfc3339, FormatsTable) {
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    std::string expected;
  };
  // Nanoseconds are cut to microseconds: 123400 ns prints as .000123 and 999999999 ns as .999999.
  // Rounding the last case up would lead into the year 10000.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1576540098, 520000000, "2019-12-16T23:48:18.52Z"},
      {0, 999, "1970-01-01T00:00:00Z"},
      {0, 123400, "1970-01-01T00:00:00.000123Z"},
      {-1, 500000000, "1969-12-31T23:59:59.5Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 999999999, "9999-12-31T23:59:59.999999Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto text = dt::format::rfc3339::format(DateTime::from_secs_and_nanos(c.secs, c.nanos));
    ASSERT_TRUE(text.has_value()) << c.secs;
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(DateTimeErrors, KindsOfAFailedParseAndAFailedFormat) {
  // At ten characters the text is too short for the fixed layout, so the shape check rejects it.
  auto parsed = dt::format::http_date::parse("not a date");
  ASSERT_FALSE(parsed.has_value());
  const dt::DateTimeParseErrorKind& parse_kind = parsed.error().kind();
  ASSERT_TRUE(std::holds_alternative<dt::DateTimeParseError::Invalid>(parse_kind));
  EXPECT_FALSE(std::get<dt::DateTimeParseError::Invalid>(parse_kind).message.empty());

  // One second after 9999-12-31T23:59:59, and so the first whole second beyond the calendar range.
  auto formatted = dt::format::rfc3339::format(DateTime::from_secs(253402300800));
  ASSERT_FALSE(formatted.has_value());
  const dt::DateTimeFormatErrorKind& format_kind = formatted.error().kind();
  EXPECT_NE(
      std::get<dt::DateTimeFormatError::OutOfRange>(format_kind)
          .message.find(
              "timestamp must be in the range -377705116800000000000..=253402300799999999999"),
      std::string::npos);
}

TEST(Rfc3339, OutOfRangeFallsBackToEpochSecondsInDisplay) {
  const std::string sentence =
      "date-time cannot be formatted since it is out of range: RFC-3339 timestamps support dates "
      "between "
      "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  // One second before 0001-01-01. This is still inside the calendar, in year 0, so the error is
  // the general sentence without the numeric range.
  auto before_year_one = DateTime::from_secs(-62135596801);
  auto r = dt::format::rfc3339::format(before_year_one);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), sentence);
  // Display never fails; it falls back to epoch seconds when the RFC 3339 writer refuses.
  EXPECT_EQ(before_year_one.to_string(), "-62135596801");

  auto far = DateTime::from_secs(253402300800);
  // Past the calendar itself, so the numeric range is appended to the sentence.
  r = dt::format::rfc3339::format(far);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().to_string(),
      sentence + "timestamp must be in the range -377705116800000000000..=253402300799999999999");
  EXPECT_EQ(far.to_string(), "253402300800");
  EXPECT_EQ(DateTime::from_secs(std::numeric_limits<std::int64_t>::min()).to_string(),
            "-9223372036854775808");
  EXPECT_EQ(DateTime::from_secs(0).debug(), "1970-01-01T00:00:00Z");
}

TEST(EpochSeconds, FormatsTable) {
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    std::string expected;
  };
  // Negative instants store a fraction that counts forward, so the printed digits are its
  // complement: (-1, 1) is -0.999999999. The last row also checks that the smallest int64 can be
  // negated after one is added, giving 9223372036854775807.
  const Case cases[] = {
      {0, 0, "0"},
      {-5, 0, "-5"},
      {1, 500000000, "1.5"},
      {1, 999, "1.000000999"},
      {1576540098, 520000000, "1576540098.52"},
      // Instants before the epoch with a fraction are written exactly.
      {-2, 500000000, "-1.5"},
      {-1, 500000000, "-0.5"},
      {-1, 999999999, "-0.000000001"},
      {-1, 1, "-0.999999999"},
      {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775807.999999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dt::format::epoch_seconds::format(DateTime::from_secs_and_nanos(c.secs, c.nanos)),
              c.expected);
  }
}

TEST(DateTimeValue, FromFractionalSecs) {
  struct Case {
    double value;
    std::int64_t secs;
    std::uint32_t nanos;
  };
  // -0.5 is rounded down to -1 with half a second added. Values far beyond int64 saturate, and
  // their fraction is zero because doubles of that size are whole numbers.
  const Case cases[] = {
      {-0.5, -1, 500000000}, {1.25, 1, 250000000},  {0.0, 0, 0},
      {-2.0, -2, 0},         {1e300, INT64_MAX, 0}, {-1e300, INT64_MIN, 0},
  };
  for (const auto& c : cases) {
    auto v = DateTime::from_fractional_secs(c.value);
    EXPECT_EQ(v.secs(), c.secs) << c.value;
    EXPECT_EQ(v.subsec_nanos(), c.nanos) << c.value;
  }
  // A tiny negative value leaves a fraction that rounds to a whole second.
  auto almost = DateTime::from_fractional_secs(-1e-17);
  // The floor is -1 and the fraction becomes a full second, so it must be carried to (0, 0) and
  // not stored as 1,000,000,000 ns.
  EXPECT_EQ(almost.secs(), 0);
  EXPECT_EQ(almost.subsec_nanos(), 0u);
}

TEST(DateTimeValue, FromNanosFloorsAndRejectsHugeValues) {
  auto v = DateTime::from_nanos(-1);
  ASSERT_TRUE(v);
  // One nanosecond before the epoch belongs to second -1, since the fraction may not be negative.
  EXPECT_EQ(*v, DateTime::from_secs_and_nanos(-1, 999999999));
  EXPECT_EQ(v->as_nanos(), -1);
  // Exactly one second past the largest int64 second, which makes it the smallest value that is
  // too large. One nanosecond less is the last second with 999999999 ns and must still be
  // accepted.
  dt::i128 huge = static_cast<dt::i128>(INT64_MAX) * 1'000'000'000 + 1'000'000'000;
  auto e = DateTime::from_nanos(huge);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "given epoch nanos are too large to fit into a DateTime");
  EXPECT_TRUE(DateTime::from_nanos(huge - 1));
}

TEST(DateTimeValue, SystemTimeRoundTripsBeforeAndAfterEpoch) {
  using namespace std::chrono;
  // A time before the epoch checks both directions of the sign handling: in as (-1, 500000000),
  // and back to -500 ms.
  const auto half_before = system_clock::time_point(-milliseconds(500));
  auto v = DateTime::from_system_time(half_before);
  EXPECT_EQ(v, DateTime::from_secs_and_nanos(-1, 500000000));
  EXPECT_EQ(v.to_system_time().value(), half_before);
  // Building this time point needs a system clock that counts in nanoseconds or finer; with
  // coarser ticks the 123 ns would not convert implicitly.
  const auto after = system_clock::time_point(seconds(1576540098) + nanoseconds(123));
  EXPECT_EQ(DateTime::from_system_time(after).to_system_time().value(), after);

  // A DateTime spans far more than a 64-bit nanosecond clock, so these limits must come back as
  // errors. The sign of the seconds picks the wording.
  auto too_late = DateTime::from_secs(INT64_MAX).to_system_time();
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error().to_string(), "overflow occurred when adding duration to UNIX_EPOCH");
  auto too_early = DateTime::from_secs(INT64_MIN).to_system_time();
  ASSERT_FALSE(too_early);
  EXPECT_EQ(too_early.error().to_string(),
            "overflow occurred when subtracting duration from UNIX_EPOCH");
}

TEST(DateTimeValue, OversizedNanosIsFatal) {
  // The statement runs in a child process, and the pattern is matched against what that process
  // writes to stderr before it dies.
  EXPECT_DEATH(DateTime::from_secs_and_nanos(0, 1'000'000'000), "1000000000 is > 1_000_000_000");
}

// Every instant the RFC 3339 writer accepts reads back to the same instant at
// microsecond precision, and epoch-seconds text reads back exactly as a decimal.
TEST(DateTimeRoundTrip, Rfc3339AndEpochSecondsOverRandomInstants) {
  // A fixed seed repeats the same engine output in each run. The distributions may map it
  // differently from one standard library to another, so a failing instant need not appear
  // elsewhere.
  std::mt19937_64 rng(20261216);
  // From the start of year 1 to the last second of year 9999, which the writer accepts in full; a
  // wider range would make the ASSERT below fail.
  std::uniform_int_distribution<std::int64_t> secs(-62135596800, 253402300799);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999999999);
  for (int i = 0; i < 20000; ++i) {
    // One instant in four has no fraction, a case that random nanoseconds would hardly ever hit.
    // It covers the output without a decimal point.
    auto v = DateTime::from_secs_and_nanos(secs(rng), i % 4 == 0 ? 0 : nanos(rng));
    auto text = dt::format::rfc3339::format(v);
    ASSERT_TRUE(text) << v.secs();
    auto back = dt::format::rfc3339::parse(*text, AllowOffsets::OffsetsForbidden);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->secs(), v.secs()) << *text;
    // The writer drops what is below a microsecond, so the expected value is cut down the same
    // way.
    EXPECT_EQ(back->subsec_nanos(), v.subsec_nanos() / 1000 * 1000) << *text;

    // Epoch seconds: the decimal text equals seconds + nanos / 1e9 exactly.
    auto epoch = dt::format::epoch_seconds::format(v);
    // The sign is set aside and applied to the total at the end. For "-0.5" the whole part reads
    // as 0, which cannot carry a minus.
    bool negative = epoch[0] == '-';
    auto dot = epoch.find('.');
    std::string whole = epoch.substr(
        negative ? 1 : 0, dot == std::string::npos ? std::string::npos : dot - (negative ? 1 : 0));
    std::string frac = dot == std::string::npos ? "" : epoch.substr(dot + 1);
    ASSERT_LE(frac.size(), 9u);
    // Trailing zeros must be gone, and a point must be followed by at least one digit that is not
    // zero.
    EXPECT_TRUE(frac.empty() || frac.back() != '0') << epoch;
    // Pads on the right to get nanoseconds back: "52" becomes "520000000". An empty fraction
    // becomes nine zeros, which stoll reads as 0.
    frac.resize(9, '0');
    dt::i128 total = static_cast<dt::i128>(std::stoll(whole)) * 1'000'000'000 + std::stoll(frac);
    if (negative) total = -total;
    // Integer arithmetic keeps the comparison exact; a double could not hold twelve digits of
    // seconds and nine of nanoseconds.
    EXPECT_TRUE(total == v.as_nanos()) << epoch;
  }
}

}  // namespace
