// The sign-in records: their JSON forms, debug forms and the expiry rule.
#include <algorithm>
#include <array>
#include <base_error/result.hpp>
#include <set>

#include "base_json/nlohmann.hpp"
#include "jov_auth/keystone_id.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_auth::scope {

std::vector<std::string> scopes() { return {std::begin(SCOPES), std::end(SCOPES)}; }

// Compares sorted copies, so order does not matter but repeats do: a list that names one scope
// twice and leaves another out has the right size and is still refused.
bool is_scopes(const std::vector<std::string>& given) {
  if (given.size() != std::size(SCOPES)) return false;
  auto have = given;
  auto want = scopes();
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  return have == want;
}

}  // namespace jov_auth::scope

namespace jov_auth::keystone_id {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so that the leap day comes last and the month formula
  // needs no leap case. January and February therefore count in the year before: 2024-02-29 falls
  // in year 2023 here.
  y -= m <= 2;
  // Eras are blocks of 400 years. Division truncates toward zero, so a negative year is shifted by
  // 399 first to round down: year -1 lands in era -1, which keeps `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. March 1 gives 2 / 5 + 1 - 1 = 0 and April 1 gives 155 / 5
  // + 1 - 1 = 31. For months after February, adding -3 to an unsigned wraps round to the wanted m
  // - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01
  // itself: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// The inverse of days_from_civil, with the same March-based years and 400-year eras. Day 0 becomes
// 719468, which splits into era 4 and day 135080 of it, then year 369 and day 306 of that year:
// 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of an era shows why: 146096 / 365
  // is 400, one year too many, while (146096 - 100 + 4 - 1) / 365 gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March, 0 to 11. Values 10 and 11 are January and February, which
  // belong to the next calendar year, hence the year added in the return below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Rounds toward minus infinity where the plain division rounds toward zero. Instants before 1970
// depend on it: -1 second over 86400 must be day -1, not day 0, so that the seconds left over are
// 86399 and not negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// `m` must lie in 1 to 12, as it indexes the table without a check; parse_rfc3339 tests the month
// before it calls this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Writes the last two decimal digits, so 7 gives "07" and 123 would give "23". Callers pass values
// below 100 or split larger ones first.
std::string two(unsigned v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// The local date and time of an instant at its offset.
struct Local {
  Civil date;
  unsigned hour, minute, second;
};
// Adds the offset before splitting into days and seconds, so the date moves with it: instant 0 at
// offset -3600 is local second -3600, which is day -1 and second 82800, or 1969-12-31 23:00:00.
Local local_of(const OffsetDateTime& t) {
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = floor_div(local, 86400);
  const auto secs = static_cast<unsigned>(local - days * 86400);
  return {civil_from_days(days), secs / 3600, secs / 60 % 60, secs % 60};
}

// `nanos` must be below 1'000'000'000, since a tenth digit would make the padding length wrap.
// 5000000 is padded to "005000000" and stripped to ".005". Zero returns early because stripping
// its zeros would empty the string.
std::string fraction_of(std::uint32_t nanos) {
  if (nanos == 0) return {};
  std::string digits = std::to_string(nanos);
  digits.insert(0, 9 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + jov_os_shim::debug_quoted(v.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Thrown by the reading helpers below so that they can return plain values. Both from_json
// functions catch it and turn the message into an error::Error::json.
struct ReadError {
  std::string message;
};

std::string as_string(const Json& v) {
  if (!v.is_string()) throw ReadError{"invalid type: " + json_kind(v) + ", expected a string"};
  return v.get<std::string>();
}
std::optional<std::string> as_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return as_string(v);
}
// A null gives no list, while an empty array gives a list with no items; the two stay distinct. A
// null inside the array is refused by as_string.
std::optional<std::vector<std::string>> as_optional_strings(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw ReadError{"invalid type: " + json_kind(v) + ", expected a sequence"};
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(as_string(item));
  return out;
}
OAuthFlow as_flow(const Json& v) {
  if (!v.is_string())
    throw ReadError{"invalid type: " + json_kind(v) + ", expected variant identifier"};
  const auto text = v.get<std::string>();
  if (text == "DeviceCode") return OAuthFlow::DeviceCode;
  // Both spellings are read, but to_string writes only "PKCE", so a record read with "Pkce"
  // changes its spelling when it is saved again.
  if (text == "PKCE" || text == "Pkce") return OAuthFlow::PKCE;
  throw ReadError{"unknown variant `" + text + "`, expected one of `DeviceCode`, `PKCE`, `Pkce`"};
}
OffsetDateTime as_time(const Json& v) {
  auto parsed = OffsetDateTime::parse_rfc3339(as_string(v));
  if (!parsed) throw ReadError{parsed.error().display()};
  return *parsed;
}
std::optional<OffsetDateTime> as_optional_time(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return as_time(v);
}

// Parses `text` as one JSON value (blanks around it allowed). An object's keys, at the top
// level, must not repeat.
Json parse_record(std::string_view text) {
  std::optional<std::string> duplicate;
  std::set<std::string> keys;
  Json::parser_callback_t seen = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 marks the keys of the outermost object. Keys inside nested values are not looked at
    // and may repeat.
    if (event == Json::parse_event_t::key && depth == 1) {
      auto key = parsed.get<std::string>();
      // The parser itself would silently let a later value replace an earlier one, so repeats have
      // to be caught here. Only the first repeated key is kept for the message.
      if (!keys.insert(key).second && !duplicate) duplicate = key;
    }
    // Keeps the parsed element; returning false would make the parser drop it.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), seen);
  } catch (const Json::parse_error& e) {
    throw ReadError{e.what()};
  }
  // Tested after the parse, so a syntax error anywhere in the text is reported ahead of a repeated
  // key.
  if (duplicate) throw ReadError{"duplicate field `" + *duplicate + "`"};
  return value;
}

// The fields of a record read from an object (by name, other keys skipped) or from an array
// (in order, all present).
template <std::size_t N>
std::array<std::optional<Json>, N> fields_of(const Json& value,
                                             const std::array<std::string_view, N>& names,
                                             std::string_view record) {
  // An entry left empty means that the key was absent, which differs from an entry holding a JSON
  // null. The callers rely on this to tell a missing field from one that is present but null.
  std::array<std::optional<Json>, N> out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (auto it = value.find(std::string(names[i])); it != value.end()) out[i] = *it;
    }
    return out;
  }
  if (value.is_array()) {
    // The array form has no names to go by, so a short or long array is refused outright rather
    // than filled in. Six elements for a record of seven fields give "invalid length 6".
    if (value.size() != N) {
      throw ReadError{"invalid length " + std::to_string(value.size()) + ", expected struct " +
                      std::string(record) + " with " + std::to_string(N) + " elements"};
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = value[i];
    return out;
  }
  throw ReadError{"invalid type: " + json_kind(value) + ", expected struct " + std::string(record)};
}

// Tests presence only: a field that holds null passes. The reference points into `field`, which
// must outlive it.
const Json& required(const std::optional<Json>& field, std::string_view name) {
  if (!field) throw ReadError{"missing field `" + std::string(name) + "`"};
  return *field;
}
const Json kNull;
// Makes an absent field read like a null one. The reference may be to kNull, which lives as long
// as the program, so it does not dangle.
const Json& optional_field(const std::optional<Json>& field) { return field ? *field : kNull; }

// Writes compact JSON with non-ASCII text left as it is. Bytes that are not valid UTF-8 are
// replaced with U+FFFD; the library's default handler would throw instead.
base_error::Result<std::string, error::Error> dump(const OrderedJson& json) {
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
OrderedJson optional_list(const std::optional<std::vector<std::string>>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

std::string debug_text(const std::optional<std::string>& v) {
  return v ? "Some(" + jov_os_shim::debug_quoted(*v) + ")" : std::string("None");
}
std::string debug_list(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < v->size(); ++i)
    out += (i ? ", " : "") + jov_os_shim::debug_quoted((*v)[i]);
  return out + "])";
}
// Unlike to_rfc3339 this cannot refuse a value: the year is printed as it is and the offset
// includes its seconds. Instant 0 at offset -5400 gives "1969-12-31 22:30:00 -01:30:00".
std::string debug_time(const OffsetDateTime& t) {
  const auto local = local_of(t);
  const int offset = t.offset_seconds;
  const unsigned abs_offset = static_cast<unsigned>(offset < 0 ? -offset : offset);
  return std::to_string(local.date.year) + "-" + two(local.date.month) + "-" + two(local.date.day) +
         " " + two(local.hour) + ":" + two(local.minute) + ":" + two(local.second) +
         fraction_of(t.nanos) + " " + (offset < 0 ? "-" : "+") + two(abs_offset / 3600) + ":" +
         two(abs_offset / 60 % 60) + ":" + two(abs_offset % 60);
}

}  // namespace

// Rounds the seconds down so that `nanos` stays within 0 to 999'999'999 even before 1970: one
// nanosecond before the epoch becomes second -1 with 999'999'999 nanoseconds. The offset is zero,
// that is UTC.
OffsetDateTime OffsetDateTime::from_system(std::chrono::system_clock::time_point t) {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t seconds = floor_div(since, 1'000'000'000);
  return {seconds, static_cast<std::uint32_t>(since - seconds * 1'000'000'000), 0};
}

// The offset plays no part, since `unix_seconds` already counts from the epoch in UTC. A clock
// coarser than a nanosecond loses the rest of the fraction.
std::chrono::system_clock::time_point OffsetDateTime::to_system() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

base_error::Result<std::string, DateTimeError> OffsetDateTime::to_rfc3339() const {
  using Kind = DateTimeError::Kind;
  // RFC 3339 writes an offset as hours and minutes only, so one with seconds is refused rather
  // than rounded.
  if (offset_seconds % 60 != 0)
    return std::unexpected(DateTimeError(Kind::OffsetHasSeconds, "the offset has a seconds part"));
  if (offset_seconds <= -86400 || offset_seconds >= 86400) {
    return std::unexpected(DateTimeError(Kind::OffsetOutOfRange, "the offset is 24 hours or more"));
  }
  const auto local = local_of(*this);
  // The year tested is the local one, because that is what gets written. An instant late on
  // 9999-12-31 in UTC fails at offset +01:00 if its local date is already in the year 10000.
  if (local.date.year < 0 || local.date.year > 9999) {
    return std::unexpected(
        DateTimeError(Kind::YearOutOfRange,
                      "the year " + std::to_string(local.date.year) + " lies outside 0 to 9999"));
  }
  const auto year = static_cast<unsigned>(local.date.year);
  std::string out = two(year / 100) + two(year % 100) + "-" + two(local.date.month) + "-" +
                    two(local.date.day) + "T" + two(local.hour) + ":" + two(local.minute) + ":" +
                    two(local.second) + fraction_of(nanos);
  if (offset_seconds == 0) return out + "Z";
  // The sign is taken off before the split, so that hours and minutes both come out positive:
  // -5400 gives 90 minutes, written "-01:30".
  const unsigned minutes =
      static_cast<unsigned>(offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return out + (offset_seconds < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

base_error::Result<OffsetDateTime, DateTimeError> OffsetDateTime::parse_rfc3339(
    std::string_view s) {
  auto fail = [&](std::string why) -> base_error::Result<OffsetDateTime, DateTimeError> {
    return std::unexpected(
        DateTimeError(DateTimeError::Kind::NotRfc3339,
                      "invalid RFC 3339 date-time " + jov_os_shim::debug_quoted(s) + ": " + why));
  };
  std::size_t at = 0;
  // Reads exactly `n` digits at the cursor `at`, and moves it only when all of them are there.
  // `expect` likewise steps over one character only if it is among those given.
  auto digits = [&](std::size_t n) -> std::optional<unsigned> {
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    at += n;
    return v;
  };
  auto expect = [&](std::string_view any_of) {
    if (at < s.size() && any_of.find(s[at]) != std::string_view::npos) {
      ++at;
      return true;
    }
    return false;
  };
  auto year = digits(4);
  if (!year || !expect("-")) return fail("expected the year");
  auto month = digits(2);
  if (!month || !expect("-") || *month < 1 || *month > 12) return fail("expected the month");
  auto day = digits(2);
  // Checks the day against its own month and year, so 2024-02-29 passes and 2023-02-29 fails.
  if (!day || *day < 1 || *day > days_in_month(*year, *month))
    return fail("the day is out of range");
  if (!expect("Tt ")) return fail("expected the letter T");
  auto hour = digits(2);
  if (!hour || *hour > 23 || !expect(":")) return fail("the hour is out of range");
  auto minute = digits(2);
  if (!minute || *minute > 59 || !expect(":")) return fail("the minute is out of range");
  auto second = digits(2);
  // A leap second, written as 60, is refused.
  if (!second || *second > 59) return fail("the second is out of range");
  std::uint32_t nanos = 0;
  if (expect(".")) {
    std::size_t n = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut and not rounded.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[at] - '0');
      ++n;
      ++at;
    }
    if (n == 0) return fail("expected the fraction's digits");
    // Scales a short fraction up to nanoseconds: ".5" gives 5, then eight multiplications make it
    // 500000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (!expect("Zz")) {
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return fail("expected the offset");
    const bool negative = s[at++] == '-';
    auto oh = digits(2);
    if (!oh || *oh > 23 || !expect(":")) return fail("the offset's hours are out of range");
    auto om = digits(2);
    if (!om || *om > 59) return fail("the offset's minutes are out of range");
    // The sign covers the hours and the minutes together: "-01:30" becomes -5400.
    offset = static_cast<std::int32_t>(*oh * 3600 + *om * 60) * (negative ? -1 : 1);
  }
  if (at != s.size()) return fail("trailing characters");
  const std::int64_t local = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 +
                             *minute * 60 + static_cast<std::int64_t>(*second);
  // The text gives local time, so the offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00
  // is 3600 - 3600 = 0. The offset is kept so that writing the value gives the same local time.
  return OffsetDateTime{local - offset, nanos, offset};
}

// Counts a time as expired from less than 60 seconds ahead. With `now` at second 1000 the limit is
// 1060: an expiry at exactly 1060 still holds, one at 1059 does not. Offsets are ignored, since
// both sides count in UTC.
bool is_expired(const OffsetDateTime& at, std::chrono::system_clock::time_point now) {
  const auto limit = OffsetDateTime::from_system(now + std::chrono::seconds(60));
  return at.unix_seconds < limit.unix_seconds ||
         (at.unix_seconds == limit.unix_seconds && at.nanos < limit.nanos);
}

std::string_view to_string(OAuthFlow flow) {
  return flow == OAuthFlow::PKCE ? "PKCE" : "DeviceCode";
}

// Fails when the expiry cannot be written as RFC 3339. The result holds the secret values in plain
// text, unlike debug().
base_error::Result<std::string, error::Error> KeystoneIdToken::to_json() const {
  auto expires = expires_at.to_rfc3339();
  if (!expires) return std::unexpected(error::Error::json(expires.error().display()));
  // The ordered type keeps keys in the order they are assigned, which is also the order of the
  // names in from_json.
  OrderedJson json;
  json["access_token"] = access_token.value;
  json["expires_at"] = *expires;
  json["refresh_token"] = refresh_token ? OrderedJson(refresh_token->value) : OrderedJson(nullptr);
  json["region"] = optional_text(region);
  json["start_url"] = optional_text(start_url);
  json["oauth_flow"] = std::string(to_string(oauth_flow));
  json["scopes"] = optional_list(scopes);
  return dump(json);
}

base_error::Result<std::optional<KeystoneIdToken>, error::Error> KeystoneIdToken::from_json(
    std::string_view text) {
  // The order matters as well as the names: a record given as an array is matched to them by
  // position, and the indexes into `f` below follow them.
  static constexpr std::array<std::string_view, 7> kNames = {
      "access_token", "expires_at", "refresh_token", "region", "start_url", "oauth_flow", "scopes"};
  try {
    const Json value = parse_record(text);
    // A JSON null is a valid answer meaning no token, and must be caught before fields_of, which
    // would refuse it.
    if (value.is_null()) return std::optional<KeystoneIdToken>{};
    const auto f = fields_of(value, kNames, "KeystoneIdToken");
    KeystoneIdToken token;
    // Values are checked in field order; the required ones are then asked for in order.
    if (f[0]) token.access_token.value = as_string(*f[0]);
    if (f[1]) token.expires_at = as_time(*f[1]);
    if (auto refresh = as_optional_string(optional_field(f[2])))
      token.refresh_token = secret_store::Secret{*refresh};
    token.region = as_optional_string(optional_field(f[3]));
    token.start_url = as_optional_string(optional_field(f[4]));
    if (f[5]) token.oauth_flow = as_flow(*f[5]);
    token.scopes = as_optional_strings(optional_field(f[6]));
    (void)required(f[0], kNames[0]);
    (void)required(f[1], kNames[1]);
    (void)required(f[5], kNames[5]);
    return std::optional<KeystoneIdToken>{std::move(token)};
  } catch (const ReadError& e) {
    return std::unexpected(error::Error::json(e.message));
  }
}

// Prints the word Secret in place of both token values, and shows only whether a refresh token
// exists.
std::string KeystoneIdToken::debug() const {
  return "KeystoneIdToken { access_token: Secret, expires_at: " + debug_time(expires_at) +
         ", refresh_token: " + (refresh_token ? "Some(Secret)" : "None") +
         ", region: " + debug_text(region) + ", start_url: " + debug_text(start_url) +
         ", oauth_flow: " + std::string(to_string(oauth_flow)) + ", scopes: " + debug_list(scopes) +
         " }";
}

base_error::Result<std::string, error::Error> DeviceRegistration::to_json() const {
  OrderedJson json;
  json["client_id"] = client_id;
  json["client_secret"] = client_secret.value;
  if (client_secret_expires_at) {
    auto expires = client_secret_expires_at->to_rfc3339();
    if (!expires) return std::unexpected(error::Error::json(expires.error().display()));
    json["client_secret_expires_at"] = *expires;
  } else {
    // Written as null and not left out, because from_json demands that the key be present.
    json["client_secret_expires_at"] = nullptr;
  }
  json["region"] = region;
  json["oauth_flow"] = std::string(to_string(oauth_flow));
  json["scopes"] = optional_list(scopes);
  return dump(json);
}

// Works like the token's reader, except that a JSON null is an error here, as fields_of accepts
// only an object or an array.
base_error::Result<DeviceRegistration, error::Error> DeviceRegistration::from_json(
    std::string_view text) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "client_id", "client_secret", "client_secret_expires_at", "region", "oauth_flow", "scopes"};
  try {
    const Json value = parse_record(text);
    const auto f = fields_of(value, kNames, "DeviceRegistration");
    DeviceRegistration registration;
    if (f[0]) registration.client_id = as_string(*f[0]);
    if (f[1]) registration.client_secret.value = as_string(*f[1]);
    if (f[2]) registration.client_secret_expires_at = as_optional_time(*f[2]);
    if (f[3]) registration.region = as_string(*f[3]);
    if (f[4]) registration.oauth_flow = as_flow(*f[4]);
    registration.scopes = as_optional_strings(optional_field(f[5]));
    // Runs after the values are converted, so {"region": 5} fails on the type of `region` and not
    // on the missing `client_id`. The expiry must be present but may be null; `scopes` may be
    // absent.
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u}) (void)required(f[i], kNames[i]);
    return registration;
  } catch (const ReadError& e) {
    return std::unexpected(error::Error::json(e.message));
  }
}

std::string DeviceRegistration::debug() const {
  return "DeviceRegistration { client_id: " + jov_os_shim::debug_quoted(client_id) +
         ", client_secret: Secret, client_secret_expires_at: " +
         (client_secret_expires_at ? "Some(" + debug_time(*client_secret_expires_at) + ")"
                                   : std::string("None")) +
         ", region: " + jov_os_shim::debug_quoted(region) +
         ", oauth_flow: " + std::string(to_string(oauth_flow)) + ", scopes: " + debug_list(scopes) +
         " }";
}

}  // namespace jov_auth::keystone_id
