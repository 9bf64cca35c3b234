// Fuzz target for reading and writing date-times: RFC 3339 (with and without offsets),
// HTTP dates, and epoch seconds. Timestamps arrive in response headers and bodies, so
// whatever the text:
// - reading never fails other than with an error, and gives a normalised instant;
// - whatever reads, writes as RFC 3339 (or is outside the years that form can hold) and
//   reads back to the same instant, cut to whole microseconds as the writer does;
// - epoch seconds written from any instant read back exactly, and a float number of
//   epoch seconds becomes the instant nearest below it.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace {

namespace DT = tazu_vorlin_types::date_time;
namespace F = tazu_vorlin_types::date_time::format;
using DT::DateTime;
using DT::i128;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z as epoch seconds: the years RFC 3339 text
// can hold.
constexpr std::int64_t kFirstRfc3339Second = -62'135'596'800;
constexpr std::int64_t kLastRfc3339Second = 253'402'300'799;

DateTime to_micros(const DateTime& v) {
  return DateTime::from_secs_and_nanos(v.secs(), v.subsec_nanos() / 1000 * 1000);
}

void check_rfc3339_round_trip(const DateTime& v, std::string_view input) {
  CHECK(v.subsec_nanos() < 1'000'000'000u, input);
  auto text = F::rfc3339::format(v);
  if (!text) {
    CHECK(v.secs() < kFirstRfc3339Second || v.secs() > kLastRfc3339Second, input);
    (void)text.error().to_string();
  } else {
    CHECK(v.secs() >= kFirstRfc3339Second && v.secs() <= kLastRfc3339Second, input);
    CHECK(text->size() >= 20 && text->size() <= 27 && text->back() == 'Z', input);
    auto back = F::rfc3339::parse(*text, DT::AllowOffsets::OffsetsForbidden);
    CHECK(back && *back == to_micros(v), input);
  }
  CHECK(!v.to_string().empty(), input);
}

// Reads epoch-seconds text exactly: [-]digits[.digits], at most nine fraction digits.
std::optional<i128> exact_epoch_nanos(std::string_view text) {
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && (frac.empty() || frac.size() > 9)))
    return std::nullopt;
  i128 secs = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    secs = secs * 10 + (c - '0');
  }
  i128 nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    nanos = nanos * 10 + (c - '0');
  }
  const i128 total = secs * 1'000'000'000 + nanos;
  return negative ? -total : total;
}

void check_instant(const DateTime& v, std::string_view input) {
  check_rfc3339_round_trip(v, input);
  const std::string epoch = F::epoch_seconds::format(v);
  auto nanos = exact_epoch_nanos(epoch);
  CHECK(nanos && *nanos == v.as_nanos(), input);
  if (v.subsec_nanos() != 0) CHECK(epoch.back() != '0', input);
  auto again = DateTime::from_nanos(v.as_nanos());
  CHECK(again && *again == v, input);
  (void)v.to_system_time();
}

void check_epoch_float(std::string_view text) {
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || !std::isfinite(seconds)) return;
  const DateTime v = DateTime::from_fractional_secs(seconds);
  CHECK(v.subsec_nanos() < 1'000'000'000u, text);
  // Within the range of 64-bit seconds the instant is the float's floor plus its
  // fraction; the float's own precision bounds the difference.
  if (std::fabs(seconds) < 9.0e18) {
    // A fraction that rounds up to a whole second moves to the next second.
    const double floor = std::floor(seconds);
    CHECK(static_cast<double>(v.secs()) == floor ||
              (static_cast<double>(v.secs()) == floor + 1 && v.subsec_nanos() == 0),
          text);
    const double diff = std::fabs(v.as_secs_f64() - seconds);
    CHECK(diff <= std::max(1e-6, std::fabs(seconds) * 1e-15), text);
  }
  check_instant(v, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto strict = F::rfc3339::parse(input, DT::AllowOffsets::OffsetsForbidden);
  auto offsets = F::rfc3339::parse(input, DT::AllowOffsets::OffsetsAllowed);
  if (strict) {
    // Forbidding offsets only narrows what reads.
    CHECK(offsets && *offsets == *strict, input);
  }
  if (offsets) {
    check_instant(*offsets, input);
  } else {
    (void)offsets.error().to_string();
    (void)offsets.error().debug();
  }

  auto http = F::http_date::parse(input);
  if (http) {
    check_instant(*http, input);
  } else {
    (void)http.error().to_string();
  }

  check_epoch_float(input);

  // The leading bytes as an arbitrary instant.
  if (size >= 12) {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;
    std::memcpy(&secs, data, sizeof secs);
    std::memcpy(&nanos, data + sizeof secs, sizeof nanos);
    check_instant(DateTime::from_secs_and_nanos(secs, nanos % 1'000'000'000u), input);
  }
  return 0;
}
