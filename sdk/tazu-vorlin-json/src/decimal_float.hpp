#pragma once

// The double nearest to m * 10^e10 from one 64 x 64-bit product, for the decimals that JSON
// documents mostly hold: up to nineteen significant digits and a small power of ten.
//
// 10^e10 = 5^e10 * 2^e10, and the table below holds 5^e10 to 64 bits, truncated. The top 64
// bits of the product of the normalised digits and that entry are those of the exact value
// or one unit below them. So the rounding they give is the exact value's unless the bits
// below the double's significand are, in the product, one unit below half or exactly half:
// then the exact value may lie on the other side of the point halfway between two doubles,
// or on it, and the caller is told to use the general conversion. That happens for about one
// value in five hundred, and for every value exactly halfway.

#include <array>
#include <bit>
#include <cstdint>

namespace tazu_vorlin_json::deserialize::detail {

inline constexpr int kDecimalFloatMinExponent = -27;
inline constexpr int kDecimalFloatMaxExponent = 27;

struct PowerOfFive64 {
  // 5^q = (t + d) * 2^-shift with t of exactly 64 bits (its top bit set) and 0 <= d < 1:
  // d = 0 for q >= 0 (5^27 < 2^63).
  std::uint64_t t;
  // With the digits normalised by `lz` bits and the product's top bit at `top` (0 or 1
  // above bit 126), the double's biased exponent, less one (see decimal_to_double_bits), is
  // exponent_base + top - lz.
  int exponent_base;
};

namespace decimal_float_table {

constexpr int bit_width(std::uint64_t v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

constexpr PowerOfFive64 entry(int q) {
  std::uint64_t five = 1;
  for (int i = 0; i < (q < 0 ? -q : q); ++i) five *= 5;
  std::uint64_t t = 0;
  int shift = 0;
  if (q >= 0) {
    shift = 64 - bit_width(five);
    t = five << shift;
  } else {
    // floor(2^shift / 5^-q) by long division, one bit of the dividend at a time; 5^-q is not
    // a power of two, so with shift = 63 + bit_width(5^-q) the quotient has 64 bits.
    shift = 63 + bit_width(five);
    std::uint64_t remainder = 0;
    for (int i = 0; i <= shift; ++i) {
      remainder = remainder * 2 + (i == 0 ? 1 : 0);
      t <<= 1;
      if (remainder >= five) {
        remainder -= five;
        t |= 1;
      }
    }
  }
  // The value is w * 2^-lz * t * 2^-shift * 2^q, w * t < 2^128. The 54 bits kept from the top
  // 64 of the product start at bit 64 + 9 + top, so the significand s, rounded to 53 bits,
  // has weight 2^(65 + 9 + top + q - shift - lz); the double's biased exponent is that
  // exponent + 52 + 1023.
  return {t, 65 + 9 + q - shift + 52 + 1023 - 1};
}

constexpr auto make() {
  std::array<PowerOfFive64, kDecimalFloatMaxExponent - kDecimalFloatMinExponent + 1> table{};
  for (int q = kDecimalFloatMinExponent; q <= kDecimalFloatMaxExponent; ++q)
    table[static_cast<std::size_t>(q - kDecimalFloatMinExponent)] = entry(q);
  return table;
}

}  // namespace decimal_float_table

// A copy in each file that uses it (internal linkage), read without an indirection.
constexpr auto kPowersOfFive64 = decimal_float_table::make();

// The bits of the double nearest to m * 10^e10, negated when `negative`, for 1 <= m < 2^64
// and e10 within [kDecimalFloatMinExponent, kDecimalFloatMaxExponent] (every such value is a
// normal double). `undecided` is set when the product cannot tell the rounding (see above);
// the result is then meaningless. Without branches, so that callers can compute it whether or
// not they use it.
[[gnu::always_inline]] inline std::uint64_t decimal_to_double_bits(std::uint64_t m, int e10,
                                                                   bool negative, bool& undecided) {
  const PowerOfFive64& power =
      kPowersOfFive64[static_cast<std::size_t>(e10 - kDecimalFloatMinExponent)];
  // m = 0 has 64 leading zeros, and its (unused) result a shift by none.
  const int lz = std::countl_zero(m);
  const auto hi =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(m << (lz & 63)) * power.t) >> 64);
  const int top = static_cast<int>(hi >> 63);
  const int shift = 9 + top;
  // The bit below the significand and the bits below it, half or one unit below half.
  const std::uint64_t rest = hi & ((std::uint64_t{2} << shift) - 1);
  undecided = rest - ((std::uint64_t{1} << shift) - 1) <= 1;
  // 54 bits, the significand and the bit below it, rounded to 53: ((hi >> shift) + 1) >> 1.
  // A carry out to 2^53 moves into the exponent through the addition below.
  const std::uint64_t significand = ((hi >> top) + 512) >> 10;
  // The sign lands just above the exponent.
  const auto exponent =
      static_cast<std::uint64_t>(power.exponent_base + top - lz) + (std::uint64_t{negative} << 11);
  return (exponent << 52) + significand;
}

}  // namespace tazu_vorlin_json::deserialize::detail
