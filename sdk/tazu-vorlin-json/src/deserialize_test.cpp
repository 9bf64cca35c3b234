/*
 * Checks the token iterator, the error rendering, the expect_ helpers and skip_inner against exact
 * strings, offsets and float bits. Two small renderers turn token results into one line of text,
 * so the tables can state a whole token sequence, error included, as a string. Float reading is
 * compared with std::from_chars over chosen and generated texts. The helper tests feed one token
 * from a fresh iterator into a helper, or step a single iterator through an array, where the order
 * of the calls decides which token each check sees.
 */
#include "tazu_vorlin_json/deserialize.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

using namespace tazu_vorlin_json::deserialize;
using tazu_vorlin_types::Number;
using tazu_vorlin_types::date_time::DateTime;
using tazu_vorlin_types::date_time::TimestampFormat;

namespace {

// These lists must match the wording and order in the iterator's messages exactly, since the
// tables compare complete error strings.
const std::string kValueStarts = "'{', '[', '\"', 'null', 'true', 'false', <number>";
const std::string kDelims = "<whitespace>, '}', ']', ','";

// Renders one outcome as end, as error: with the message, or as the token name with @ and its byte
// offset, followed by its value if it has one. The end is tested before the error because an empty
// result must not be dereferenced.
std::string describe(const TokenResult& r) {
  if (!r) return "end";
  if (!*r) return "error: " + r->error().to_string();
  const Token& t = **r;
  // The order has to follow Token::Kind, whose numeric value is the index.
  static const char* kNames[] = {"StartArray",  "EndArray",    "ObjectKey",
                                 "StartObject", "EndObject",   "ValueBool",
                                 "ValueNull",   "ValueNumber", "ValueString"};
  std::string out = kNames[static_cast<int>(t.kind)];
  out += "@" + std::to_string(t.offset.value);
  switch (t.kind) {
    case Token::Kind::ObjectKey:
    case Token::Kind::ValueString:
      // The raw text is shown, so an escape appears as it was written in the input.
      out += " " + std::string(t.text.escaped_text());
      break;
    case Token::Kind::ValueBool:
      out += t.boolean ? " true" : " false";
      break;
    case Token::Kind::ValueNumber:
      out += " " + t.number.debug();
      break;
    default:
      break;
  }
  return out;
}

// All outcomes until the end; an error must be followed by the end.
std::string tokens(std::string_view input) {
  JsonTokenIterator it(input);
  std::string out;
  // The bound stops an iterator that never ends from hanging the test. Its output then finishes in
  // " ...", which no expected string does.
  for (int guard = 0; guard < 1000; ++guard) {
    TokenResult r = it.next();
    if (!out.empty()) out += " | ";
    out += describe(r);
    if (!r) return out;
    if (!*r) {
      // Reads once more after an error, as an iterator that resumed could hand out tokens from
      // broken input.
      EXPECT_FALSE(it.next().has_value()) << "iterator goes on after an error: " << input;
      return out;
    }
  }
  return out + " ...";
}

// Pins the token order, the byte offsets and the exact error texts for accepted and rejected
// documents, including input cut off at various points.
TEST(JsonTokenIterator, GrammarTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Cut-off input has two outcomes. Ending right after an opening bracket or a complete value, as
  // in [ or {"a":1, gives a plain end, but one trailing space makes it an error at the input's
  // length. After a colon or a comma the end is an error in both cases. Separate top-level values
  // are allowed, so 1 2 gives two numbers. An unexpected multi-byte character is reported by its
  // first byte alone: 0xE2 of the euro sign is shown as the character U+00E2.
  const Case cases[] = {
      {"", "end"},
      {" \t\r\n", "end"},
      {"[", "StartArray@0 | end"},
      {"[ ", "StartArray@0 | error: Error at offset 2: unexpected end of stream"},
      {"[1,]",
       "StartArray@0 | ValueNumber@1 PosInt(1) | error: Error at offset 3: unexpected token ']'. "
       "Expected one of " +
           kValueStarts},
      {"[1 2]",
       "StartArray@0 | ValueNumber@1 PosInt(1) | error: Error at offset 3: unexpected token '2'. "
       "Expected one of ']', ','"},
      {"{,}",
       "StartObject@0 | error: Error at offset 1: unexpected token ','. Expected one of '\"'"},
      {"{\"a\" 1}",
       "StartObject@0 | ObjectKey@1 a | error: Error at offset 5: unexpected token '1'. Expected "
       "one of ':'"},
      {"{\"a\":1 \"b\"}",
       "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | error: Error at offset 7: "
       "unexpected token '\"'. Expected one of '}', ','"},
      {"truex", "error: Error at offset 4: unexpected token 'x'. Expected one of " + kDelims},
      {"tru", "error: Error at offset 3: unexpected end of stream"},
      {"nul1", "error: Error at offset 0: expected literal: null"},
      {"1 2", "ValueNumber@0 PosInt(1) | ValueNumber@2 PosInt(2) | end"},
      {"1 2 ", "ValueNumber@0 PosInt(1) | ValueNumber@2 PosInt(2) | end"},
      {"+1", "error: Error at offset 0: unexpected token '+'. Expected one of " + kValueStarts},
      {".5", "error: Error at offset 0: unexpected token '.'. Expected one of " + kValueStarts},
      {"1-2", "error: Error at offset 1: unexpected token '-'. Expected one of " + kDelims},
      {"\"a\nb\"",
       "error: Error at offset 2: encountered unescaped control character in string: 0xA"},
      {"\"\x1f\"",
       "error: Error at offset 1: encountered unescaped control character in string: 0x1F"},
      {"\"\xc3\x28\"", "error: Error at offset 3: invalid UTF-8 codepoint in JSON stream"},
      {"\"ab", "error: Error at offset 3: unexpected end of stream"},
      {"\"ab\\", "error: Error at offset 4: unexpected end of stream"},
      {"\"a\\\"b\"", "ValueString@0 a\\\"b | end"},
      {"\"a\\\nb\"", "ValueString@0 a\\\nb | end"},
      {"\"\xc3\xa9\xf0\x9f\x98\x80 long enough to take the word path \"",
       "ValueString@0 \xc3\xa9\xf0\x9f\x98\x80 long enough to take the word path  | end"},
      {"{\"k\":[true,false,null,\"s\",{}]}",
       "StartObject@0 | ObjectKey@1 k | StartArray@5 | ValueBool@6 true | ValueBool@11 false | "
       "ValueNull@17 | "
       "ValueString@22 s | StartObject@26 | EndObject@27 | EndArray@28 | EndObject@29 | end"},
      {"{ \"a\" : 1 , \"b\" : [ ] }",
       "StartObject@0 | ObjectKey@2 a | ValueNumber@8 PosInt(1) | ObjectKey@12 b | StartArray@18 | "
       "EndArray@20 | EndObject@22 | end"},
      {"]", "error: Error at offset 0: unexpected token ']'. Expected one of " + kValueStarts},
      {"{\"a\":1", "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | end"},
      {"{\"a\":1 ",
       "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | error: Error at offset 7: "
       "unexpected end of stream"},
      {"{\"a\":",
       "StartObject@0 | ObjectKey@1 a | error: Error at offset 5: unexpected end of stream"},
      {"{\"a\": ",
       "StartObject@0 | ObjectKey@1 a | error: Error at offset 6: unexpected end of stream"},
      {"{\"a\":1,",
       "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | error: Error at offset 7: "
       "unexpected end of stream"},
      {"{\"a\":1, ",
       "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | error: Error at offset 8: "
       "unexpected end of stream"},
      {"[1,",
       "StartArray@0 | ValueNumber@1 PosInt(1) | error: Error at offset 3: unexpected end of "
       "stream"},
      {"[1, ",
       "StartArray@0 | ValueNumber@1 PosInt(1) | error: Error at offset 4: unexpected end of "
       "stream"},
      {"{\"a\":1]",
       "StartObject@0 | ObjectKey@1 a | ValueNumber@5 PosInt(1) | error: Error at offset 6: "
       "unexpected token ']'. Expected one of '}', ','"},
      {"[\xe2\x82\xac]",
       "StartArray@0 | error: Error at offset 1: unexpected token '\xc3\xa2'. Expected one of " +
           kValueStarts},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input is printed to identify the
  // row.
  for (const auto& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
}

// Fixes where integers turn into floats, where they become invalid, and which loose spellings are
// accepted.
TEST(JsonTokenIterator, NumberTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The offset is where the number starts, not the character that spoils it.
  const std::string invalid = "error: Error at offset 0: invalid number";
  // Integers up to 2^64 - 1 stay exact and the next one is invalid. Below -2^63 a negative integer
  // becomes a float, yet -2^64 is invalid. Overflow such as 1e400 is refused, while underflow
  // gives a zero that keeps its sign. Leading zeros, 1. and -.5 are accepted, but a point cannot
  // begin a value, so a lone . is an unexpected token instead of an invalid number.
  const Case cases[] = {
      {"007", "ValueNumber@0 PosInt(7)"},
      {"0", "ValueNumber@0 PosInt(0)"},
      {"-0", "ValueNumber@0 NegInt(0)"},
      {"18446744073709551615", "ValueNumber@0 PosInt(18446744073709551615)"},
      {"18446744073709551616", invalid},
      {"-9223372036854775808", "ValueNumber@0 NegInt(-9223372036854775808)"},
      {"-9223372036854775809", "ValueNumber@0 Float(-9.223372036854776e18)"},
      {"-18446744073709551616", invalid},
      {"1e400", invalid},
      {"-1e400", invalid},
      {"1e-400", "ValueNumber@0 Float(0.0)"},
      {"-1e-400", "ValueNumber@0 Float(-0.0)"},
      {"5e-324", "ValueNumber@0 Float(5e-324)"},
      {"01.5", "ValueNumber@0 Float(1.5)"},
      {"-.5", "ValueNumber@0 Float(-0.5)"},
      {"1.", "ValueNumber@0 Float(1.0)"},
      {"1.2.3", invalid},
      {"1e5e5", invalid},
      {"1e", invalid},
      {"1E+2", "ValueNumber@0 Float(100.0)"},
      {"2.5e-3", "ValueNumber@0 Float(0.0025)"},
      {"-", invalid},
      {"-e5", invalid},
      {".", "error: Error at offset 0: unexpected token '.'. Expected one of " + kValueStarts},
  };
  for (const auto& c : cases) {
    JsonTokenIterator it(c.input);
    EXPECT_EQ(describe(it.next()), c.expected) << c.input;
  }
  // Doubles beyond 2^63 are 2048 apart, so this integer rounds to exactly -2^63. The table shows
  // shortened digits, and this check fixes the value itself.
  JsonTokenIterator rounded("-9223372036854775809");
  EXPECT_EQ(rounded.next().value()->number.float_value(), -9223372036854775808.0);
}

// Floats of every common shape read exactly as the standard reader reads them, bit for bit,
// whether or not they take the short path for floats of few digits.
TEST(JsonTokenIterator, FloatsReadLikeTheStandardReader) {
  // Chosen around the limits of the short path: 1e22 and 1e23 lie on either side of the exact
  // powers of ten, 9007199254740992 is 2^53, 12345678901234567890.5 has more than nineteen digits,
  // and 1e0000001 has more than four exponent digits.
  std::vector<std::string> texts = {"0.1",
                                    "0.30000000000000004",
                                    "1e22",
                                    "1e23",
                                    "-1e22",
                                    "9007199254740992.0",
                                    "9007199254740993.0",
                                    "9007199254740993e-1",
                                    "1234567890123456789.5",
                                    "12345678901234567890.5",
                                    "1.7976931348623157e308",
                                    "2.2250738585072014e-308",
                                    "1e-22",
                                    "1e-23",
                                    "123456.789e-17",
                                    "-0.0",
                                    "0e999",
                                    "1e0000001",
                                    "1.5e+05",
                                    "4.9406564584124654e-324",
                                    "1700000123.456",
                                    "1003.0090270812437"};
  // A fixed seed makes one build produce the same texts on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(5);
  char buf[64];
  for (int i = 0; i < 4000; ++i) {
    // The shift leaves 53 random bits, which a double holds exactly, and ldexp then scales them by
    // a power of two from -90 to 29.
    const double v =
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90);
    // One to seventeen significant digits; seventeen are enough to identify any double.
    std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(1 + rng() % 17), v);
    // A text with neither point nor exponent would be read as an integer token and fail the float
    // check below, so it gets a .0 added.
    texts.push_back(
        std::string(buf).find_first_of(".e") == std::string::npos ? std::string(buf) + ".0" : buf);
    std::string digits;
    // Each side of the point gets 0 to 21 digits, so the total falls both under and over the
    // nineteen-digit limit. The random count is drawn once, when the loop starts.
    for (std::size_t d = rng() % 22; d > 0; --d) digits += static_cast<char>('0' + rng() % 10);
    std::string fraction;
    for (std::size_t d = rng() % 22; d > 0; --d) fraction += static_cast<char>('0' + rng() % 10);
    // JSON numbers here may end in a point, so an empty fraction is left as it is, while an empty
    // whole part becomes 0.
    std::string text =
        (rng() % 4 == 0 ? "-" : "") + (digits.empty() ? "0" : digits) + "." + fraction;
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    texts.push_back(text);
    // Seventeen to nineteen digits with a small power of ten: more than a double holds.
    std::string many = std::to_string(rng() % 9 + 1);
    for (std::size_t d = 16 + rng() % 3; d > 0; --d) many += static_cast<char>('0' + rng() % 10);
    // The position runs from 1 to size - 1, so the point always has a digit on both sides.
    many.insert(1 + rng() % (many.size() - 1), ".");
    texts.push_back(many + "e" + std::to_string(static_cast<int>(rng() % 40) - 20));
  }
  // Halfway between two doubles, and one step either side, at several magnitudes.
  for (std::uint64_t base :
       {9007199254740992ull, 4503599627370496ull * 3, 18014398509481984ull + 2}) {
    for (std::uint64_t delta : {0ull, 1ull, 2ull, 3ull}) {
      const std::string digits = std::to_string(base + delta);
      texts.push_back(digits + ".0");
      // The same digits with a shifted point: 9007199254740992 becomes 900.7199254740992e-5, which
      // is m = 2^53 with exponent -5 - 13 = -18. Adding 1 to the base pushes m past 2^53 and so
      // out of the plain double arithmetic.
      texts.push_back(digits.substr(0, 3) + "." + digits.substr(3) + "e-5");
    }
  }
  for (const std::string& text : texts) {
    double expected = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
    // The reference must have read the whole text, or its value would belong to a prefix.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    JsonTokenIterator it(text);
    const TokenResult token = it.next();
    if (r.ec == std::errc::result_out_of_range)
      continue;  // overflow and underflow are in the table above
    // This has to be an ASSERT because the next line dereferences the token.
    ASSERT_TRUE(token && *token && (**token).number.is_float()) << text << ": " << describe(token);
    const double got = (**token).number.float_value();
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
        << text << " read as " << got << ", expected " << expected;
  }
}

// Covers both renderings of an error, with and without an offset, and the debug form of tokens.
TEST(JsonTokenIterator, ErrorDisplaysAndRenderings) {
  JsonTokenIterator it("[ ");
  // Drops the StartArray token, so the next call meets the end of the input at offset 2.
  it.next();
  auto e = it.next().value().error();
  EXPECT_EQ(e.to_string(), "Error at offset 2: unexpected end of stream");
  EXPECT_EQ(e.debug(), "DeserializeError { kind: UnexpectedEos, offset: Some(Offset(2)) }");
  // Without an offset the "Error at offset" prefix is left out.
  EXPECT_EQ(DeserializeError::custom("boom").to_string(), "failed to parse JSON: boom");

  JsonTokenIterator it2("{\"k\":-1}");
  it2.next();
  EXPECT_EQ(debug(*it2.next().value()), "ObjectKey { offset: Offset(1), key: EscapedStr(\"k\") }");
  EXPECT_EQ(debug(*it2.next().value()), "ValueNumber { offset: Offset(5), value: NegInt(-1) }");
}

// The iterator lets a backslash before a raw line feed through as part of the string, and only
// unescaping rejects it. The wrapped error keeps the escape error as its source and has no offset
// of its own.
TEST(JsonTokenIterator, UnescapeFailureBecomesUnescapeFailedWithSource) {
  JsonTokenIterator it("\"a\\\nb\"");
  auto token = it.next().value().value();
  auto unescaped = token.text.unescape();
  ASSERT_FALSE(unescaped.has_value());
  auto e = DeserializeError::from(unescaped.error());
  EXPECT_EQ(e.to_string(), "failed to unescape JSON string");
  EXPECT_EQ(e.source_text().value(), "invalid JSON escape: \\\n");
  EXPECT_FALSE(e.offset().has_value());
}

// A megabyte of "[" must end in an error, not a stack overflow or unbounded growth;
// nesting up to the limit still works.
TEST(JsonTokenIterator, DeepNestingIsBounded) {
  const std::string deep(1 << 20, '[');
  JsonTokenIterator it(deep);
  std::size_t starts = 0;
  // Leaves only through the error; an early end of the stream would fail the assertion.
  for (;;) {
    auto r = it.next();
    ASSERT_TRUE(r.has_value());
    if (!*r) {
      // Offsets count from zero, so 512 is the 513th bracket, the first one past the limit.
      EXPECT_EQ(r->error().to_string(),
                "Error at offset 512: failed to parse JSON: nesting deeper than 512 levels is not "
                "supported");
      break;
    }
    ++starts;
  }
  EXPECT_EQ(starts, JsonTokenIterator::kMaxDepth);

  // Exactly 512 levels must pass, and skipping that one value has to use up the whole input.
  const std::string ok = std::string(512, '[') + std::string(512, ']');
  TokenStream stream(ok);
  EXPECT_TRUE(skip_inner(0, stream).has_value());
  EXPECT_FALSE(stream.next().has_value());

  TokenStream too_deep(deep);
  // skip_inner passes on the stream's own error, so the offset of the offending bracket survives.
  auto skipped = skip_inner(0, too_deep);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().offset()->value, 512u);
}

TEST(Helpers, ExpectNumberOrNull) {
  auto from = [](std::string_view json) {
    JsonTokenIterator it(json);
    return expect_number_or_null(it.next());
  };
  // Just the first spelling matches the exact comparison; the others depend on the reading that
  // ignores case and allows a sign.
  for (const char* special : {"\"NaN\"", "\"nan\"", "\"-nan\""}) {
    auto r = from(special);
    ASSERT_TRUE(r.has_value()) << special;
    EXPECT_TRUE(std::isnan((*r)->float_value())) << special;
  }
  // "1e999" names no special value, but it overflows to infinity and is therefore accepted.
  for (const char* special : {"\"Infinity\"", "\"inf\"", "\"1e999\"", "\"+INF\""}) {
    auto r = from(special);
    ASSERT_TRUE(r.has_value()) << special;
    EXPECT_EQ((*r)->float_value(), std::numeric_limits<double>::infinity()) << special;
  }
  for (const char* special : {"\"-Infinity\"", "\"-infinity\""}) {
    EXPECT_EQ((*from(special))->float_value(), -std::numeric_limits<double>::infinity()) << special;
  }
  // The offset is that of the opening quote, after two spaces.
  EXPECT_EQ(from("  \"1.5\"").error().to_string(),
            "Error at offset 2: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can "
            "represent a float as a "
            "string but found `1.5`");
  EXPECT_EQ(from("\"abc\"").error().offset()->value, 0u);
  // An invalid escape is also reported at the start of the string, here 1, and not at the
  // backslash.
  auto bad_escape = from(" \"\\q\"");
  EXPECT_EQ(bad_escape.error().to_string(),
            "Error at offset 1: failed to parse JSON: expected a valid string, escape was invalid");
  EXPECT_EQ(bad_escape.error().source_text().value(), "invalid JSON escape: \\q");
  // The call succeeds with an empty optional, which is how null differs from an error.
  EXPECT_FALSE(from("null")->has_value());
  EXPECT_EQ(**from("-3"), Number::neg_int(-3));
  // A wrong kind and an empty input give the same message without an offset, whereas the
  // iterator's own error for tru keeps its position.
  EXPECT_EQ(from("true").error().to_string(),
            "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  EXPECT_EQ(from("").error().to_string(),
            "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  EXPECT_EQ(from("tru").error().to_string(), "Error at offset 3: unexpected end of stream");
}

TEST(Helpers, ExpectTimestampOrNull) {
  auto from = [](std::string_view json, TimestampFormat format) {
    JsonTokenIterator it(json);
    return expect_timestamp_or_null(it.next(), format);
  };
  // 1.25 is exact in binary, so the fraction gives exactly 250,000,000 nanoseconds.
  auto v = from("1.25", TimestampFormat::EpochSeconds);
  EXPECT_EQ(**v, DateTime::from_secs_and_nanos(1, 250'000'000));
  EXPECT_EQ(**from("-7", TimestampFormat::EpochSeconds), DateTime::from_secs(-7));
  // The quoted word is accepted by the number helper first and refused afterwards as an epoch,
  // hence this message.
  EXPECT_EQ(from("\"NaN\"", TimestampFormat::EpochSeconds).error().to_string(),
            "failed to parse JSON: NaN is not a valid epoch");
  EXPECT_EQ(from("\"-Infinity\"", TimestampFormat::EpochSeconds).error().to_string(),
            "failed to parse JSON: infinity is not a valid epoch");
  EXPECT_FALSE(from("null", TimestampFormat::EpochSeconds)->has_value());
  EXPECT_FALSE(from("null", TimestampFormat::HttpDate)->has_value());

  EXPECT_EQ(**from("\"2019-12-16T23:48:18.52Z\"", TimestampFormat::Rfc3339),
            DateTime::from_secs_and_nanos(1576540098, 520'000'000));
  // 23:48:18 at +01:00 is 22:48:18 UTC, so the result is 3600 seconds less than 1576540098.
  EXPECT_EQ(**from("\"2019-12-16T23:48:18+01:00\"", TimestampFormat::Rfc3339WithOffset),
            DateTime::from_secs(1576536498));
  EXPECT_EQ(**from("\"Sun, 06 Nov 1994 08:49:37 GMT\"", TimestampFormat::HttpDate),
            DateTime::from_secs(784111777));
  // The raw text is parsed: an escape stays in and spoils the date.
  auto escaped = from("\"2019-12-16\\u005423:48:18Z\"", TimestampFormat::Rfc3339);
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().to_string(), "failed to parse JSON: failed to parse timestamp");
  EXPECT_EQ(escaped.error().source_text().value(),
            "invalid date-time: RFC-3339 only allows `T` as a separator for date-time values");
  EXPECT_EQ(escaped.error().kind(), DeserializeError::Kind::Custom);
  // The assignment compiles only if the namespace-level name and the nested Kind are compatible
  // types.
  const tazu_vorlin_json::deserialize::DeserializeErrorKind kind = escaped.error().kind();
  EXPECT_EQ(kind, tazu_vorlin_json::deserialize::DeserializeErrorKind::Custom);
  // The cast shows that the source keeps its concrete type, so callers can get back to the
  // parser's error.
  ASSERT_NE(dynamic_cast<const tazu_vorlin_types::date_time::DateTimeParseError*>(
                escaped.error().source()),
            nullptr);
  // Numbers are accepted for epoch seconds but not for the textual formats.
  EXPECT_EQ(from("1", TimestampFormat::Rfc3339).error().to_string(),
            "failed to parse JSON: expected ValueString or ValueNull");
}

TEST(Helpers, ExpectStartObjectStringBool) {
  JsonTokenIterator it("[1,2,3,4,5,6, null]");
  // Seven calls take the opening bracket and the six numbers, leaving null at offset 14 as the
  // next token.
  for (int i = 0; i < 7; ++i) it.next();
  auto e = expect_start_object(it.next());
  EXPECT_EQ(e.error().to_string(),
            "Error at offset 14: failed to parse JSON: expected StartObject");
  // nullopt stands for a stream that has ended.
  EXPECT_EQ(expect_start_object(std::nullopt).error().to_string(),
            "failed to parse JSON: expected StartObject");
  JsonTokenIterator it2("{");
  EXPECT_TRUE(expect_start_object(it2.next()).has_value());

  // Each call below consumes one token, even when it returns an error, so the checks depend on
  // their order.
  JsonTokenIterator s("[\"a\\n\",null,1,true,null]");
  s.next();
  EXPECT_EQ((*expect_string_or_null(s.next()))->escaped_text(), "a\\n");
  EXPECT_FALSE(expect_string_or_null(s.next())->has_value());
  // Takes the number 1, which leaves true for the first bool check.
  EXPECT_EQ(expect_string_or_null(s.next()).error().to_string(),
            "failed to parse JSON: expected ValueString or ValueNull");
  EXPECT_EQ(**expect_bool_or_null(s.next()), true);
  EXPECT_FALSE(expect_bool_or_null(s.next())->has_value());
  // The array's closing bracket is the token refused here.
  EXPECT_EQ(expect_bool_or_null(s.next()).error().to_string(),
            "failed to parse JSON: expected ValueBool or ValueNull");
}

TEST(SkipInner, SkipsOneValueAndLeavesTheNextToken) {
  const std::string doc = R"({"a":[1,{"b":null}],"c":2})";
  TokenStream stream(doc);
  stream.next();  // StartObject
  // Peeking must not consume the key, because skip_inner has to see it next.
  ASSERT_EQ(stream.peek().value()->kind, Token::Kind::ObjectKey);
  ASSERT_TRUE(skip_inner(0, stream).has_value());  // takes the peeked key a, then the array
  auto next = stream.next();
  EXPECT_EQ(describe(next), "ObjectKey@20 c");

  TokenStream empty("");
  EXPECT_EQ(skip_inner(0, empty).error().to_string(), "failed to parse JSON: expected value");

  // At depth 0 a single scalar is a complete value, so the 8 must still be there afterwards.
  TokenStream scalar("7 8");
  EXPECT_TRUE(skip_inner(0, scalar).has_value());
  EXPECT_EQ(describe(scalar.next()), "ValueNumber@2 PosInt(8)");

  // Depth above 0 skips to the close of the enclosing container.
  TokenStream inner(R"([[1,[2],{"x":3}],4])");
  // These two calls open both arrays. The skip then starts at level 1, goes up to 2 and back for
  // [2] and for the object, and reaches 0 at the inner array's closing bracket, leaving 4 at
  // offset 17.
  inner.next();
  inner.next();
  EXPECT_TRUE(skip_inner(1, inner).has_value());
  EXPECT_EQ(describe(inner.next()), "ValueNumber@17 PosInt(4)");

  TokenStream broken("[1,]");
  // The offset is that of the closing bracket after the comma, passed through from the iterator.
  EXPECT_EQ(skip_inner(0, broken).error().offset()->value, 3u);
}

}  // namespace
