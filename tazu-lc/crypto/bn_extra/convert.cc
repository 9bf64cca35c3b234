// Hexadecimal and decimal text to and from big numbers.

#include <climits>

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

// Fills words from the end of the text, least significant first. Seventeen digits give one word
// from the last sixteen and a second from the first digit. Leading zeros can leave zero words on
// top, which bn_x2bn() trims afterwards.
int decode_hex(BIGNUM* bn, const char* in, int in_len) {
  if (in_len > INT_MAX / 4) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  if (!bn_expand(bn, static_cast<size_t>(in_len) * 4)) return 0;
  int i = 0;
  while (in_len > 0) {
    // Up to 16 digits from the end form one word.
    const int todo = in_len < 16 ? in_len : 16;
    BN_ULONG word = 0;
    for (int j = todo; j > 0; j--) {
      uint8_t hex = 0;
      if (!OPENSSL_fromxdigit(&hex, in[in_len - j])) {
        TAZULC_ASSERT(0);  // the caller counted only hexadecimal digits
      }
      word = (word << 4) | hex;
    }
    bn->d[i++] = word;
    in_len -= todo;
  }
  bn->width = i;
  return 1;
}

int decode_dec(BIGNUM* bn, const char* in, int in_len) {
  constexpr int kDigitsPerWord = 19;  // 10^19 < 2^64
  constexpr BN_ULONG kTenPow19 = 10000000000000000000ull;
  // Starts the count so that the first group takes the odd digits and later ones are full. With 21
  // digits j starts at 17, so two digits complete the first group and nineteen the second. bn must
  // be zero on entry, since each group is added to bn times 10^19.
  int j = kDigitsPerWord - in_len % kDigitsPerWord;
  // At an exact multiple j would start at 19, and ++j would then step past the limit without
  // matching.
  if (j == kDigitsPerWord) j = 0;
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l = l * 10 + static_cast<BN_ULONG>(in[i] - '0');
    if (++j == kDigitsPerWord) {
      if (!BN_mul_word(bn, kTenPow19) || !BN_add_word(bn, l)) return 0;
      l = 0;
      j = 0;
    }
  }
  return 1;
}

using DecodeFunc = int (*)(BIGNUM*, const char*, int);
using CharTestFunc = int (*)(int);

// Returns the number of characters used, sign included, and ignores what follows the digits:
// "-12xyz" gives 3. With a null outp it only measures.
int bn_x2bn(BIGNUM** outp, const char* in, DecodeFunc decode, CharTestFunc want_char) {
  if (in == nullptr || *in == '\0') return 0;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int i = 0;
  for (; want_char(static_cast<unsigned char>(in[i])) && i + neg < INT_MAX; i++) {
  }
  const int num = i + neg;
  if (i == 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInvalidInput);
    return 0;
  }
  if (outp == nullptr) return num;
  BIGNUM* ret = nullptr;
  if (*outp == nullptr) {
    ret = BN_new();
    if (ret == nullptr) return 0;
  } else {
    ret = *outp;
    (BN_zero)(ret);
  }
  if (!decode(ret, in, i)) {
    // Only a number allocated here is freed; one passed in stays with the caller, its old value
    // already cleared.
    if (*outp == nullptr) BN_free(ret);
    return 0;
  }
  bn_set_minimal_width(ret);
  // Keeps "-0" from becoming a negative zero.
  if (!BN_is_zero(ret)) ret->neg = neg;
  *outp = ret;
  return num;
}

int is_xdigit(int c) { return OPENSSL_isxdigit(c); }
int is_digit(int c) { return OPENSSL_isdigit(c); }

}  // namespace

int BN_hex2bn(BIGNUM** outp, const char* in) { return bn_x2bn(outp, in, decode_hex, is_xdigit); }

int BN_dec2bn(BIGNUM** outp, const char* in) { return bn_x2bn(outp, in, decode_dec, is_digit); }

int BN_asc2bn(BIGNUM** outp, const char* in) {
  const char* const orig_in = in;
  if (*in == '-') in++;
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) return 0;
  } else {
    // The decimal reader takes the sign itself (a lone "-" is its error to report).
    if (!BN_dec2bn(outp, orig_in)) return 0;
    return 1;
  }
  // The hexadecimal reader was given the text behind "-0x", so the sign has to be applied here.
  if (*orig_in == '-' && !BN_is_zero(*outp)) (*outp)->neg = 1;
  return 1;
}

char* BN_bn2hex(const BIGNUM* bn) {
  static const char kHex[] = "0123456789abcdef";
  const int width = bn_minimal_width(bn);
  char* buf = static_cast<char*>(
      OPENSSL_malloc(1 /* sign */ + 1 /* zero */ + static_cast<size_t>(width) * 16 + 1));
  if (buf == nullptr) return nullptr;
  char* p = buf;
  if (bn->neg) *p++ = '-';
  if (width == 0) *p++ = '0';
  // Stays set across words until the first nonzero digit; zeros after that are written, so words 1
  // and 0 give "1" and sixteen zeros.
  bool leading = true;
  for (int i = width - 1; i >= 0; i--) {
    for (int j = 60; j >= 0; j -= 4) {
      const int v = static_cast<int>((bn->d[i] >> j) & 0xf);
      if (leading && v == 0) continue;
      leading = false;
      *p++ = kHex[v];
    }
  }
  *p = '\0';
  return buf;
}

}  // namespace tazu_lc
