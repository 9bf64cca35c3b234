// Big-number life cycle, widths, the scratch pool, conversions and random numbers.

#include <set>
#include <string>
#include <vector>

#include "tazu_lc/mem.h"
#include "tests/bn/bn_test_util.h"

namespace tazu_lc {
namespace {

class BnBasicsTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  BnCtxPtr ctx_{BN_CTX_new()};
  Operands ops_{0xbb67ae8584caa73bull};
};

// Copies the text into a std::string so that the buffer from BN_bn2hex, which the caller owns, is
// released here and comparisons need no cleanup.
std::string hex_of(const BIGNUM* bn) {
  char* s = BN_bn2hex(bn);
  std::string out = s;
  OPENSSL_free(s);
  return out;
}

TEST_F(BnBasicsTest, NewNumbersAreZeroAndWidthRulesHold) {
  BnPtr a = new_bn();
  EXPECT_EQ(a->width, 0);
  EXPECT_EQ(a->dmax, 0);
  EXPECT_EQ(a->d, nullptr);
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_EQ(BN_num_bits(a.get()), 0u);
  // The parentheses keep a function-like macro of the same name from expanding, so the real
  // function is called.
  EXPECT_EQ((BN_num_bytes)(a.get()), 0u);
  EXPECT_FALSE(BN_is_odd(a.get()));

  // Growth is exact, limited, and leaves the number alone on failure.
  EXPECT_TRUE(bn_wexpand(a.get(), 3));
  EXPECT_EQ(a->dmax, 3);
  // The request is refused before anything changes: dmax stays at 3 and the storage already
  // reserved remains usable for the steps below.
  EXPECT_FALSE(bn_wexpand(a.get(), 8388608));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonBignumTooLong));
  EXPECT_EQ(a->dmax, 3);

  // bn_resize_words drops only zero words and zero-fills when widening.
  a->d[0] = 5;
  a->d[1] = 0;
  a->d[2] = 7;
  a->width = 3;
  // The words are 5, 0, 7, and a cut to one word would lose the 7, so the call fails and the width
  // stays 3. Once that word is zero the same cut succeeds.
  EXPECT_FALSE(bn_resize_words(a.get(), 1));
  EXPECT_EQ(a->width, 3);
  a->d[2] = 0;
  EXPECT_TRUE(bn_resize_words(a.get(), 1));
  EXPECT_EQ(a->width, 1);
  // Four words exceed the three reserved above, so this call must enlarge the storage as well as
  // clear the new words.
  EXPECT_TRUE(bn_resize_words(a.get(), 4));
  EXPECT_EQ(a->width, 4);
  EXPECT_EQ(a->d[1] | a->d[2] | a->d[3], 0u);
  EXPECT_EQ(bn_minimal_width(a.get()), 1);
  EXPECT_EQ(BN_num_bits(a.get()), 3u);

  // bn_copy_words: sign and room are checked, padding is zero.
  BN_ULONG out[4] = {9, 9, 9, 9};
  // out starts full of nines, which makes padding words that were never written visible.
  EXPECT_TRUE(bn_copy_words(out, 4, a.get()));
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(out[1] | out[2] | out[3], 0u);
  BnPtr two_words = from_mpz(Mpz("10000000000000001"));
  // 2^64 + 1 needs two words and there is room for one; the value is refused rather than cut.
  EXPECT_FALSE(bn_copy_words(out, 1, two_words.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonBignumTooLong));
  BnPtr minus_one = from_mpz(Mpz("-1"));
  EXPECT_FALSE(bn_copy_words(out, 4, minus_one.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNegativeNumber));

  // A negative zero never survives a trim.
  BnPtr z = from_mpz(Mpz("0"), 2);
  // The sign is set by hand because a GMP zero cannot carry one. Trimming must drop both zero
  // words and clear the sign.
  z->neg = 1;
  bn_set_minimal_width(z.get());
  EXPECT_EQ(z->width, 0);
  EXPECT_EQ(z->neg, 0);
}

TEST_F(BnBasicsTest, StaticRecordsNeverGrow) {
  BIGNUM* one = const_cast<BIGNUM*>(BN_value_one());
  EXPECT_TRUE(BN_is_one(one));
  // The shared constant is cast to non-const only to reach the growth call, which has to fail and
  // leave the constant as it is.
  EXPECT_FALSE(bn_wexpand(one, 2));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonExpandOnStatic));
  BIGNUM empty_static;
  BN_init(&empty_static);
  // BN_init leaves the record without words, so storing 3 would need one; with the static flag
  // set, that growth is refused.
  empty_static.flags = kBnFlagStaticWords;
  EXPECT_FALSE(BN_set_word(&empty_static, 3));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonExpandOnStatic));
  BN_free(&empty_static);  // nothing owned: nothing released
}

TEST_F(BnBasicsTest, DupAndCopyKeepWidthAndSign) {
  BnPtr a = from_mpz(Mpz("-1234"), 4);
  BnPtr b(BN_dup(a.get()));
  // 0x1234 fits in one word, so width 4 shows that a copy takes over the stored width and does not
  // trim it.
  EXPECT_EQ(b->width, 4);
  EXPECT_EQ(b->neg, 1);
  EXPECT_BN_EQ_MPZ(b.get(), Mpz("-1234"));
  EXPECT_EQ(BN_dup(nullptr), nullptr);
  BnPtr c = new_bn();
  EXPECT_EQ(BN_copy(c.get(), a.get()), c.get());
  EXPECT_EQ(BN_copy(c.get(), c.get()), c.get());
  EXPECT_BN_EQ_MPZ(c.get(), Mpz("-1234"));
}

TEST_F(BnBasicsTest, ScratchPoolFramesNestAndReuseRecords) {
  BN_CTX_start(ctx_.get());
  BIGNUM* x = BN_CTX_get(ctx_.get());
  BN_CTX_start(ctx_.get());
  BIGNUM* y = BN_CTX_get(ctx_.get());
  ASSERT_TRUE(BN_set_word(y, 77));
  BN_CTX_end(ctx_.get());
  // Ending the inner frame gives its record back, and the next request in the outer frame receives
  // the same one, cleared although it held 77. x stays taken because its own frame is still open.
  // A pointer from an ended frame must therefore not be used any more.
  BIGNUM* z = BN_CTX_get(ctx_.get());
  EXPECT_NE(x, y);
  EXPECT_EQ(y, z);
  EXPECT_TRUE(BN_is_zero(z));
  BN_CTX_end(ctx_.get());

  // Deep nesting grows the frame stack past its first 32 entries.
  for (int i = 0; i < 100; i++) {
    BN_CTX_start(ctx_.get());
    ASSERT_NE(BN_CTX_get(ctx_.get()), nullptr);
  }
  // Frames close in reverse order of opening, so the number of ends has to match the number of
  // starts.
  for (int i = 0; i < 100; i++) BN_CTX_end(ctx_.get());
}

TEST_F(BnBasicsTest, BinaryConversionsKeepWidthsAndPadding) {
  const uint8_t one[] = {0, 0, 1};
  BnPtr a(BN_bin2bn(one, sizeof(one), nullptr));
  EXPECT_TRUE(BN_is_one(a.get()));
  // The width follows the byte count and not the value: 3 bytes take (3 + 7) / 8 = 1 word and 9
  // bytes take 2. In the same way 16 zero bytes further down give width 2, though the number is
  // zero and writes no bytes.
  EXPECT_EQ(a->width, 1);
  const uint8_t two64[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(BN_bin2bn(two64, sizeof(two64), a.get()));
  EXPECT_EQ(a->width, 2);
  EXPECT_BN_EQ_MPZ(a.get(), Mpz("10000000000000000"));
  uint8_t out[16];
  EXPECT_EQ(BN_bn2bin(a.get(), out), 9u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), std::vector<uint8_t>(two64, two64 + 9));
  const uint8_t zeros[16] = {0};
  ASSERT_TRUE(BN_bin2bn(zeros, sizeof(zeros), a.get()));
  EXPECT_EQ(a->width, 2);
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_EQ(BN_bn2bin(a.get(), out), 0u);

  BnPtr v = from_mpz(Mpz("1234"));
  uint8_t padded[4];
  ASSERT_TRUE(BN_bn2bin_padded(padded, 4, v.get()));
  EXPECT_EQ(std::vector<uint8_t>(padded, padded + 4), (std::vector<uint8_t>{0, 0, 0x12, 0x34}));
  // 0x1234 needs two bytes, so one is refused. The next number is stored in 24 bytes yet fits into
  // 8, since only its zero bytes are left out.
  EXPECT_FALSE(BN_bn2bin_padded(padded, 1, v.get()));
  BnPtr wide = from_mpz(Mpz("1234"), 3);
  uint8_t eight[8];
  EXPECT_TRUE(BN_bn2bin_padded(eight, 8, wide.get()));

  // Random round trips of every length around word boundaries.
  for (size_t len = 0; len < 70; len++) {
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(ops_.next());
    BnPtr n(BN_bin2bn(bytes.data(), len, nullptr));
    // Length 0 gives width 0, 8 gives 1, 9 gives 2 and 69 gives 9.
    EXPECT_EQ(n->width, static_cast<int>((len + 7) / 8));
    // The output is three bytes longer than the input; they must come out as zeros in front,
    // because the number is written big-endian and right-aligned.
    std::vector<uint8_t> back(len + 3);
    ASSERT_TRUE(BN_bn2bin_padded(back.data(), back.size(), n.get()));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 3, back.end()), bytes);
    EXPECT_EQ(back[0] | back[1] | back[2], 0);
  }
}

TEST_F(BnBasicsTest, TextParsingFollowsTheDigitRules) {
  // consumed counts the sign as well as the digits, so "-12" expects 3. Text after the digits is
  // no failure: "12xyz" stops after 2 characters with the value 0x12.
  struct Case {
    const char* text;
    bool hex;
    int consumed;
    const char* value;  // hexadecimal, or null for failure
  };
  const Case cases[] = {
      {"-0", true, 2, "0"},
      {"1aF", true, 3, "1af"},
      {"12xyz", true, 2, "12"},
      {"10000000000000000", true, 17, "10000000000000000"},
      {"-", true, 0, nullptr},
      {"", true, 0, nullptr},
      {"18446744073709551616", false, 20, "10000000000000000"},
      {"-12", false, 3, "-c"},
      {"1234567890123456789012345678901234567890", false, 40, "3a0c92075c0dbf3b8acbc5f96ce3f0ad2"},
  };
  for (const Case& c : cases) {
    // A null pointer makes the parser allocate the number, and it must still be null after a
    // failure. BN_free accepts null, so one call at the end of the loop covers both outcomes.
    BIGNUM* out = nullptr;
    const int n = c.hex ? BN_hex2bn(&out, c.text) : BN_dec2bn(&out, c.text);
    EXPECT_EQ(n, c.consumed) << c.text;
    if (c.value == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(hex_of(out), c.value) << c.text;
      EXPECT_EQ(out->neg, c.value[0] == '-');
    }
    BN_free(out);
  }
  // Without an output pointer the text is only measured: sign and two digits make 3.
  EXPECT_EQ(BN_hex2bn(nullptr, "-ff"), 3);
  ERR_clear_error();
  EXPECT_EQ(BN_hex2bn(nullptr, "-"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidInput));
  ERR_clear_error();
  BIGNUM* out = nullptr;
  EXPECT_EQ(BN_hex2bn(&out, ""), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0u);

  // BN_asc2bn: 0x prefix, sign, decimal otherwise.
  const std::pair<const char*, const char*> asc[] = {
      {"0x10", "10"}, {"-0X10", "-10"}, {"010", "a"}, {"-0", "0"}};
  // A leading zero does not mean octal: "010" is decimal ten, printed as "a", while "0x10" is
  // sixteen, printed as "10".
  for (const auto& [text, value] : asc) {
    BIGNUM* bn = nullptr;
    ASSERT_TRUE(BN_asc2bn(&bn, text)) << text;
    EXPECT_EQ(hex_of(bn), value);
    BN_free(bn);
  }
  BIGNUM* bn = nullptr;
  ERR_clear_error();
  EXPECT_FALSE(BN_asc2bn(&bn, "0x"));
  EXPECT_FALSE(BN_asc2bn(&bn, "-"));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidInput));

  // Large random values round-trip through decimal and hexadecimal text via GMP.
  for (unsigned s : {1u, 2u, 7u, 33u}) {
    Mpz v = ops_.signed_words(s);
    // mpz_sizeinbase counts digits only, so two more characters are needed for a minus sign and
    // the terminating zero.
    std::vector<char> dec(mpz_sizeinbase(v.get(), 10) + 2);
    mpz_get_str(dec.data(), 10, v.get());
    BIGNUM* parsed = nullptr;
    ASSERT_GT(BN_dec2bn(&parsed, dec.data()), 0);
    EXPECT_BN_EQ_MPZ(parsed, v);
    EXPECT_EQ(hex_of(parsed), v.hex());
    BN_free(parsed);
  }
}

TEST_F(BnBasicsTest, DerIntegersAreMinimalAndNonNegative) {
  // DER integers are signed, so 0x80 needs a 00 byte in front to stay positive, while 0x7f does
  // not. Zero still takes one content byte.
  const std::pair<const char*, std::vector<uint8_t>> encodings[] = {
      {"0", {0x02, 0x01, 0x00}},
      {"7f", {0x02, 0x01, 0x7f}},
      {"80", {0x02, 0x02, 0x00, 0x80}},
      {"100", {0x02, 0x02, 0x01, 0x00}},
  };
  for (const auto& [value, der] : encodings) {
    BnPtr v = from_mpz(Mpz(value));
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(BN_marshal_asn1(&cbb, v.get()));
    uint8_t* buf;
    size_t len;
    ASSERT_TRUE(CBB_finish(&cbb, &buf, &len));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), der);
    OPENSSL_free(buf);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    BnPtr parsed = new_bn();
    ASSERT_TRUE(BN_parse_asn1_unsigned(&cbs, parsed.get()));
    EXPECT_BN_EQ_MPZ(parsed.get(), Mpz(value));
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  // In order: no content bytes, a needless 00 before 0x7f, a set top bit that makes the value
  // negative, and the tag of an OCTET STRING in place of INTEGER.
  const std::pair<std::vector<uint8_t>, int> bad[] = {
      {{0x02, 0x00}, kBnReasonBadEncoding},
      {{0x02, 0x02, 0x00, 0x7f}, kBnReasonBadEncoding},
      {{0x02, 0x01, 0x80}, kBnReasonNegativeNumber},
      {{0x04, 0x01, 0x01}, kBnReasonBadEncoding},
  };
  for (const auto& [der, reason] : bad) {
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    BnPtr parsed = new_bn();
    EXPECT_FALSE(BN_parse_asn1_unsigned(&cbs, parsed.get()));
    EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, reason));
  }
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  EXPECT_FALSE(BN_marshal_asn1(&cbb, from_mpz(Mpz("-1")).get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNegativeNumber));
  // CBB_finish was not reached, so the builder still owns its buffer and has to be released here.
  CBB_cleanup(&cbb);
}

TEST_F(BnBasicsTest, RandomNumbersHaveTheAskedShape) {
  const uint8_t kZero32[32] = {0};
  BnPtr r = new_bn();
  // The third argument 1 asks for the two highest bits set and the last one for an odd number.
  // That leaves a single possible value for these lengths: 1 for one bit, 3 for two.
  ASSERT_TRUE(BN_rand(r.get(), 1, 1, 0));
  EXPECT_BN_EQ_MPZ(r.get(), Mpz("1"));
  ASSERT_TRUE(BN_rand(r.get(), 2, 1, 1));
  EXPECT_BN_EQ_MPZ(r.get(), Mpz("3"));
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(BN_rand(r.get(), 65, 1, 0));
    EXPECT_EQ(r->width, 2);
    // With 65 bits the two highest are bit 64, alone in the second word, and bit 63, the top of
    // the first.
    EXPECT_EQ(r->d[1], 1u);
    EXPECT_NE(r->d[0] >> 63, 0u);
    ASSERT_TRUE(BN_rand(r.get(), 64, 0, 1));
    EXPECT_EQ(r->width, 1);
    EXPECT_NE(r->d[0] >> 63, 0u);
    EXPECT_TRUE(BN_is_odd(r.get()));
    // With -1 no top bit is forced, so the number may come out shorter than 100 bits and only an
    // upper limit can be checked.
    ASSERT_TRUE(BN_rand(r.get(), 100, -1, 0));
    EXPECT_LE(BN_num_bits(r.get()), 100u);
  }
  ASSERT_TRUE(BN_rand(r.get(), 0, -1, 0));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_FALSE(BN_rand(r.get(), 8, 2, 0));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kErrReasonShouldNotHaveBeenCalled));
  EXPECT_FALSE(BN_rand(r.get(), 8, 0, 2));

  // Uniform ranges: width kept, every value reached, bounds respected.
  BnPtr max = from_mpz(Mpz("5"), 4);
  std::set<BN_ULONG> seen;
  for (int i = 0; i < 200; i++) {
    // The upper end is exclusive, so the range 2 to 5 yields 2, 3 and 4. The chance that 200
    // uniform draws miss one of them is about 3 · (2/3)^200, less than 10^-34.
    ASSERT_TRUE(BN_rand_range_ex(r.get(), 2, max.get()));
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->d[1] | r->d[2] | r->d[3], 0u);
    seen.insert(r->d[0]);
  }
  EXPECT_EQ(seen, (std::set<BN_ULONG>{2, 3, 4}));
  BN_ULONG out[2];
  const BN_ULONG one_max[2] = {1, 0};
  ASSERT_TRUE(bn_rand_range_words(out, 0, one_max, 2, kZero32));
  EXPECT_EQ(out[0] | out[1], 0u);
  const BN_ULONG five[1] = {5};
  // Minimum and maximum are equal, which leaves no value to choose; the call with 0 and 0 below
  // fails for the same reason.
  EXPECT_FALSE(bn_rand_range_words(out, 5, five, 1, kZero32));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidRange));
  const BN_ULONG zero[1] = {0};
  EXPECT_FALSE(bn_rand_range_words(out, 0, zero, 1, kZero32));

  // The single draw: always in range, uniform flag set for in-range draws only.
  BnPtr ten = from_mpz(Mpz("a"));
  int non_uniform = 0;
  for (int i = 0; i < 300; i++) {
    int uniform;
    // The function draws once and does not retry: a draw outside the range still ends as a number
    // within it, and the cleared flag is the only sign of that.
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 1, ten.get()));
    ASSERT_GE(r->d[0], 1u);
    ASSERT_LT(r->d[0], 10u);
    non_uniform += !uniform;
  }
  EXPECT_GT(non_uniform, 0);  // 6 in 16 draws (10..15) fall outside
  int uniform;
  BnPtr five_bn = from_mpz(Mpz("5"));
  // The range holds just the value 4 and is refused, while 3 to 5 with its two values is accepted.
  // A minimum equal to the maximum fails as well.
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 4, five_bn.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidRange));
  EXPECT_TRUE(bn_rand_secret_range(r.get(), &uniform, 3, five_bn.get()));
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 5, five_bn.get()));
}

}  // namespace
}  // namespace tazu_lc
