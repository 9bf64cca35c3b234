// The decimal conversion from a 128-bit power of five against the standard reader, and the
// indexing kernel's number reader, which uses it, against the portable one.

#include "decimal_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "string_scan.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

namespace {

using namespace tazu_vorlin_json::deserialize;
using detail::decimal_to_double_bits;
using detail::kDecimalFloatMaxExponent;
using detail::kDecimalFloatMinExponent;
using detail::StringScanKernel;

using u128 = unsigned __int128;

std::uint64_t power_of_five(int q) {
  std::uint64_t five = 1;
  for (int i = 0; i < q; ++i) five *= 5;
  return five;
}

// Each entry is 5^q to 64 bits with its top bit set: exactly for q >= 0, truncated for q < 0.
TEST(DecimalFloat, PowersOfFiveAreExactOrTruncated) {
  for (int q = kDecimalFloatMinExponent; q <= kDecimalFloatMaxExponent; ++q) {
    const detail::PowerOfFive64& power =
        detail::kPowersOfFive64[static_cast<std::size_t>(q - kDecimalFloatMinExponent)];
    ASSERT_NE(power.t >> 63, 0u) << q;
    // 5^q ~ t * 2^-shift; the exponent base holds -shift (decimal_float.hpp).
    const int shift = 65 + 9 + q + 52 + 1023 - 1 - power.exponent_base;
    const std::uint64_t five = power_of_five(q < 0 ? -q : q);
    if (q >= 0) {
      EXPECT_EQ(power.t, five << shift) << q;
      continue;
    }
    // t * 5^-q <= 2^shift < (t + 1) * 5^-q, with shift in [64, 128).
    ASSERT_GE(shift, 64) << q;
    ASSERT_LT(shift, 128) << q;
    const u128 product = static_cast<u128>(power.t) * five;
    EXPECT_LE(product, u128{1} << shift) << q;
    EXPECT_GT(product + five, u128{1} << shift) << q;
  }
}

// Counts the conversions that decide and checks each against the standard reader.
class Checker {
 public:
  void check(std::uint64_t m, int e10, bool negative = false) {
    if (m == 0) return;
    char text[48];
    const int size = std::snprintf(text, sizeof text, "%s%llue%d", negative ? "-" : "",
                                   static_cast<unsigned long long>(m), e10);
    double expected = 0;
    std::from_chars(text, text + size, expected);
    bool undecided = false;
    const std::uint64_t bits = decimal_to_double_bits(m, e10, negative, undecided);
    ++checked_;
    if (undecided) {
      ++undecided_;
      return;
    }
    if (bits != std::bit_cast<std::uint64_t>(expected) && ++wrong_ <= 10) {
      ADD_FAILURE() << text << ": bits " << std::hex << bits << ", expected "
                    << std::bit_cast<std::uint64_t>(expected);
    }
  }
  long checked() const { return checked_; }
  long undecided() const { return undecided_; }

 private:
  long checked_ = 0;
  long undecided_ = 0;
  long wrong_ = 0;
};

TEST(DecimalFloat, DecidedConversionsAreTheStandardReadersBitForBit) {
  Checker checker;
  // Small digits, and powers of two and their neighbours, at every power of ten.
  for (int q = kDecimalFloatMinExponent; q <= kDecimalFloatMaxExponent; ++q) {
    for (std::uint64_t m = 1; m < 300; ++m) checker.check(m, q, m % 3 == 0);
    for (int b = 0; b < 64; ++b) {
      for (std::uint64_t d : {0ull, 1ull, 2ull, ~0ull, ~1ull})
        checker.check((std::uint64_t{1} << b) + d, q);
    }
    checker.check(~std::uint64_t{0}, q);
  }
  // Random digits of every count, and random 64-bit values; those with a power of ten below
  // 10^-4 cannot lie exactly halfway, and almost all decide.
  std::mt19937_64 rng(17);
  Checker no_ties;
  for (int i = 0; i < 600000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    const int e10 =
        kDecimalFloatMinExponent +
        static_cast<int>(rng() % (kDecimalFloatMaxExponent - kDecimalFloatMinExponent + 1));
    Checker& c = e10 < -4 ? no_ties : checker;
    c.check(rng() % limit, e10, (rng() & 1) != 0);
    if (i % 4 == 0) c.check(rng(), e10);
  }
  EXPECT_GT(no_ties.checked(), 300000);
  EXPECT_LT(no_ties.undecided(), no_ties.checked() / 200);
  // Exactly halfway between two doubles (odd numbers of 54 bits, over 2^k written as
  // m * 10^-k for k <= 4, or times 2^k), the same with trailing decimal zeros, and one unit
  // either side.
  long halfway = 0;
  long halfway_undecided = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t odd =
        (std::uint64_t{1} << 53) | (rng() & ((std::uint64_t{1} << 53) - 1)) | 1;
    const int k = static_cast<int>(rng() % 15) - 4;
    std::uint64_t m = k < 0 ? odd * power_of_five(-k) : odd << k;
    int e10 = k < 0 ? k : 0;
    if (k > 10) continue;
    for (int zeros = 0; zeros < 3; ++zeros) {
      const long before = checker.undecided();
      checker.check(m, e10);
      ++halfway;
      halfway_undecided += checker.undecided() - before;
      checker.check(m - 1, e10);
      checker.check(m + 1, e10);
      if (m > ~std::uint64_t{0} / 10) break;
      m *= 10;
      --e10;
    }
  }
  // Every exact tie is left to the general conversion.
  EXPECT_EQ(halfway_undecided, halfway);
  EXPECT_GT(halfway, 100000);
}

// A document of numbers, read by the indexing kernel and by the portable one; each number
// also against the standard reader.
class IndexedNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::can_run(StringScanKernel::Avx2Index))
      GTEST_SKIP() << "the processor cannot run the indexing kernel";
  }
  void TearDown() override { detail::set_string_scan_kernel(detail::best_string_scan_kernel()); }

  static std::vector<std::string> read(const std::string& doc, StringScanKernel kernel) {
    detail::set_string_scan_kernel(kernel);
    std::vector<std::string> out;
    JsonTokenIterator it(doc);
    while (auto r = it.next()) {
      if (!*r) {
        out.push_back("error: " + r->error().to_string());
        break;
      }
      out.push_back(debug(**r));
    }
    return out;
  }

  // The numbers in an array, some in an array or object of their own, so that each kind of
  // delimiter follows them.
  static void expect_same(const std::vector<std::string>& numbers) {
    static const char* const kSeparators[] = {",", ", ", ",\n"};
    std::string doc = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0) doc += kSeparators[i % 3];
      if (i % 5 == 3) {
        doc += "[" + numbers[i] + "]";
      } else if (i % 5 == 4) {
        doc += "{\"k\":" + numbers[i] + "}";
      } else {
        doc += numbers[i];
      }
    }
    doc += "]";
    const std::vector<std::string> portable = read(doc, StringScanKernel::Portable);
    const std::vector<std::string> indexed = read(doc, StringScanKernel::Avx2Index);
    ASSERT_EQ(indexed.size(), portable.size());
    int reported = 0;
    for (std::size_t i = 0; i < portable.size() && reported < 10; ++i) {
      if (indexed[i] != portable[i]) {
        ++reported;
        ADD_FAILURE() << "token " << i << ": indexed " << indexed[i] << ", portable "
                      << portable[i];
      }
    }
  }
};

// Plain decimals of every shape the indexing kernel reads itself (one to sixteen digits
// before the point, one to sixteen after it, at most nineteen in all), of a few more digits,
// and halfway cases.
TEST_F(IndexedNumbers, PlainDecimalsReadAsThePortableKernelReadsThem) {
  std::mt19937_64 rng(23);
  std::vector<std::string> numbers;
  auto digits = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + rng() % 10);
    return text;
  };
  for (int i = 0; i < 300000; ++i) {
    const std::size_t int_digits = 1 + rng() % 17;
    const std::size_t fraction = 1 + rng() % 17;
    std::string text = (rng() % 4 == 0 ? "-" : "") + digits(int_digits) + "." + digits(fraction);
    // Without a leading zero most of the time, so that most have all their digits.
    if (text[text.size() - fraction - int_digits - 1] == '0' && rng() % 8 != 0)
      text[text.size() - fraction - int_digits - 1] = '7';
    numbers.push_back(text);
    if (i % 3 == 0) numbers.push_back(digits(1 + rng() % 19));
  }
  // Halfway between two doubles: odd numbers of 54 bits over 2^k, k = 1..4, in decimal.
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t odd =
        (std::uint64_t{1} << 53) | (rng() & ((std::uint64_t{1} << 53) - 1)) | 1;
    const int k = 1 + static_cast<int>(rng() % 4);
    std::uint64_t m = odd;
    for (int j = 0; j < k; ++j) m *= 5;
    for (std::uint64_t d : {m - 1, m, m + 1}) {
      std::string text = std::to_string(d);
      if (text.size() > 19) continue;
      text.insert(text.size() - static_cast<std::size_t>(k), ".");
      numbers.push_back(text);
    }
  }
  expect_same(numbers);
  // Each decimal as the standard reader reads it.
  detail::set_string_scan_kernel(StringScanKernel::Avx2Index);
  int wrong = 0;
  for (std::size_t i = 0; i < numbers.size() && wrong < 10; ++i) {
    const std::string& text = numbers[i];
    if (text.find('.') == std::string::npos) continue;
    // Padded so that the fast path is taken.
    const std::string doc = "[" + text + "," + std::string(48, ' ') + "0]";
    JsonTokenIterator it(doc);
    it.next();
    const TokenResult token = it.next();
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (!token || !*token || !(**token).number.is_float() ||
        std::bit_cast<std::uint64_t>((**token).number.float_value()) !=
            std::bit_cast<std::uint64_t>(expected)) {
      ++wrong;
      ADD_FAILURE() << text << " read as " << (token && *token ? debug(**token) : "an error");
    }
  }
}

}  // namespace
