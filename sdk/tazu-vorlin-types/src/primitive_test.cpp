/*
 * Pins down the exact text that Encoder gives for booleans, integers and floating-point values,
 * and which strings the i32 parser accepts. The encoder tests go through enc, and the tables put
 * neighbouring values on both sides of each switch between plain and exponent notation. A last
 * test covers the debug text and equality of Number.
 */
#include "tazu_vorlin_types/primitive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tazu_vorlin_types/number.hpp"

using namespace tazu_vorlin_types::primitive;

namespace {

template <class T>
std::string enc(T v) {
  // The text is copied into a std::string before the encoder goes out of scope.
  Encoder e(v);
  return std::string(e.encode());
}

TEST(Encoder, IntegersAndBooleans) {
  EXPECT_EQ(enc(true), "true");
  EXPECT_EQ(enc(false), "false");
  // An 8-bit value must print as a number, not as a character. The minimum values matter because
  // the magnitude of the 64-bit one, 9223372036854775808, does not fit its own signed type.
  EXPECT_EQ(enc(std::numeric_limits<std::int8_t>::min()), "-128");
  EXPECT_EQ(enc(std::numeric_limits<std::int16_t>::min()), "-32768");
  EXPECT_EQ(enc(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(enc(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(enc(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(enc(std::int64_t{5}), "5");
  EXPECT_EQ(enc(std::int32_t{0}), "0");
}

TEST(Encoder, DoublesTable) {
  struct Case {
    double v;
    const char* text;
  };
  // Whole numbers keep a ".0". Plain notation still holds at 9007199254740992 and at 1e-5, while
  // 1e16 and 1e-6 use an exponent. Negative zero keeps its sign, NaN drops it.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {12.34, "12.34"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc(c.v), c.text) << c.v;
}

TEST(Encoder, FloatsUseTheNarrowerLimits) {
  // For float the switch lies elsewhere: 1e-6f is still plain where the double 1e-6 is not, and
  // 1e13f already has an exponent.
  EXPECT_EQ(enc(1e-6f), "0.000001");
  EXPECT_EQ(enc(1e-7f), "1e-7");
  EXPECT_EQ(enc(1e12f), "1000000000000.0");
  EXPECT_EQ(enc(1e13f), "1e13");
  EXPECT_EQ(enc(0.1f), "0.1");
  EXPECT_EQ(enc(16777216.0f), "16777216.0");
}

TEST(Encoder, DoubleTextReadsBackExactly) {
  // The fixed seed makes each run test the same bit patterns, which spread over all exponents,
  // subnormals included.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN never equals itself, so the comparison below would fail for it.
    if (!std::isfinite(v)) continue;
    std::string text = enc(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(ParsePrimitive, I32Table) {
  EXPECT_EQ(parse_vorlin_primitive_i32("+42").value(), 42);
  EXPECT_EQ(parse_vorlin_primitive_i32("-0").value(), 0);
  EXPECT_EQ(parse_vorlin_primitive_i32("007").value(), 7);
  EXPECT_EQ(parse_vorlin_primitive_i32("-2147483648").value(), INT32_MIN);
  EXPECT_EQ(parse_vorlin_primitive_i32("2147483647").value(), INT32_MAX);
  // One past each end of the range, missing digits, spaces, doubled signs and other notations are
  // all refused. The ASSERT keeps error() from being read on a successful result.
  for (const char* bad :
       {"2147483648", "-2147483649", "", "-", "+", " 1", "1 ", "1.0", "+-1", "--1", "0x1"}) {
    auto r = parse_vorlin_primitive_i32(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_STREQ(r.error().type_name, "i32");
  }
}

TEST(NumberValue, DebugAndEquality) {
  using tazu_vorlin_types::Number;
  EXPECT_EQ(Number::pos_int(7).debug(), "PosInt(7)");
  EXPECT_EQ(Number::neg_int(-1).debug(), "NegInt(-1)");
  EXPECT_EQ(Number::from_float(1.0).debug(), "Float(1.0)");
  EXPECT_EQ(Number::pos_int(1), Number::pos_int(1));
  // The kind takes part in equality, so the same number 1 held as two kinds is unequal.
  EXPECT_FALSE(Number::pos_int(1) == Number::neg_int(1));
}

}  // namespace
