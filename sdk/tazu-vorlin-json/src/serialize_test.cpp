/*
 * Checks the writers' exact output, then reads some of it back. The first tests compare whole
 * strings, covering nesting, commas, escapes, number forms and timestamps; the last passes sample
 * strings through a writer and JsonTokenIterator and expects the same bytes. Each case starts from
 * an empty string because the writers append.
 */
#include "tazu_vorlin_json/serialize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tazu_vorlin_json/deserialize.hpp"

using namespace tazu_vorlin_json::serialize;
using tazu_vorlin_types::Number;
using tazu_vorlin_types::date_time::DateTime;

namespace {

TEST(JsonWriters, ObjectsAndArrays) {
  std::string out;
  JsonObjectWriter obj(out);
  obj.key("a").string("x");
  obj.key("b").number(Number::pos_int(1));
  obj.finish();
  EXPECT_EQ(out, R"({"a":"x","b":1})");

  out.clear();
  // The constructor writes the opening brace and finish() the closing one, so a temporary without
  // keys gives {}.
  JsonObjectWriter(out).finish();
  EXPECT_EQ(out, "{}");

  out.clear();
  JsonArrayWriter arr(out);
  for (int i = 0; i < 2; ++i) {
    auto o = arr.value().start_object();
    // neg_int also takes values that are not negative: 0 and 1 come out without a sign.
    o.key("i").number(Number::neg_int(i));
    auto inner = o.key("l").start_array();
    inner.value().boolean(i == 0);
    inner.value().boolean(false);
    inner.finish();
    o.finish();
  }
  arr.finish();
  EXPECT_EQ(out, R"([{"i":0,"l":[true,false]},{"i":1,"l":[false,false]}])");

  out.clear();
  JsonValueWriter(out).start_array().finish();
  EXPECT_EQ(out, "[]");
}

// `has_items` turns true with the first member or element, which puts a comma before the
// next one.
TEST(JsonWriters, HasItemsFromTheFirstMemberOrElement) {
  std::string out;
  JsonObjectWriter obj(out);
  EXPECT_FALSE(obj.has_items());
  // key() sets the flag on obj before any value is written; the list keeps a flag of its own.
  JsonArrayWriter list = obj.key("a").start_array();
  EXPECT_TRUE(obj.has_items());
  EXPECT_FALSE(list.has_items());
  list.value().boolean(true);
  EXPECT_TRUE(list.has_items());
  list.finish();
  obj.finish();
  EXPECT_EQ(out, R"({"a":[true]})");
}

TEST(JsonWriters, EscapesKeysAndStrings) {
  std::string out;
  JsonObjectWriter obj(out);
  obj.key("q\"\n").string(std::string("\x01", 1));
  obj.finish();
  EXPECT_EQ(out, "{\"q\\\"\\n\":\"\\u0001\"}");
}

TEST(JsonWriters, NumbersBooleansAndTimestamps) {
  struct Case {
    Number n;
    const char* text;
  };
  // The expected text includes the quotes around NaN and the infinities; 18446744073709551615 is
  // 2^64 - 1, the largest unsigned 64-bit value.
  const Case cases[] = {
      {Number::from_float(1.0), "1.0"},
      {Number::from_float(0.1), "0.1"},
      {Number::from_float(1e21), "1e21"},
      {Number::from_float(std::numeric_limits<double>::quiet_NaN()), "\"NaN\""},
      {Number::from_float(std::numeric_limits<double>::infinity()), "\"Infinity\""},
      {Number::from_float(-std::numeric_limits<double>::infinity()), "\"-Infinity\""},
      {Number::neg_int(5), "5"},
      {Number::neg_int(-5), "-5"},
      {Number::pos_int(18446744073709551615ull), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonValueWriter(out).number(c.n);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  JsonValueWriter(out).boolean(false);
  EXPECT_EQ(out, "false");
  out.clear();
  // 500'000'000 nanoseconds is half a second, hence 1.5.
  JsonValueWriter(out).date_time(DateTime::from_secs_and_nanos(1, 500'000'000));
  EXPECT_EQ(out, "1.5");
}

// Whatever text goes in through the writer comes back out of the reader unchanged.
TEST(JsonWriters, StringsRoundTripThroughTheReader) {
  // The length of 3 in the control-byte sample keeps its leading zero byte, which would otherwise
  // end the literal.
  const std::string samples[] = {"",
                                 "plain",
                                 "q\"uote",
                                 "back\\",
                                 std::string("\0\x01\x1f", 3),
                                 "\xc3\xa9\xf0\x9f\x98\x80",
                                 "/\x7f",
                                 "\t\r\n\b\f"};
  for (const auto& s : samples) {
    std::string out;
    JsonObjectWriter obj(out);
    obj.key(s).string(s);
    obj.finish();
    tazu_vorlin_json::deserialize::JsonTokenIterator it(out);
    // The first token is the opening brace; the next two carry the key and the value, whose text
    // is unescaped before the comparison.
    ASSERT_TRUE(it.next().value().has_value());
    auto key = it.next().value();
    ASSERT_TRUE(key.has_value()) << out;
    EXPECT_EQ(key->text.unescape()->view(), s);
    auto value = it.next().value();
    ASSERT_TRUE(value.has_value()) << out;
    EXPECT_EQ(value->text.unescape()->view(), s);
  }
}

}  // namespace
