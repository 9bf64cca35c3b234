// Big-endian byte strings to and from big numbers. The padded forms serve secret values:
// their work depends only on the requested length and the number's width.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// Fills words from the end of the input, since the last byte is the least significant. Nine input
// bytes give out[0] from the last eight and out[1] from the first. Words left over are set to
// zero.
void bn_words_from_big_endian(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len) {
  TAZULC_ASSERT(out_len >= (in_len + kBnBytes - 1) / kBnBytes);
  size_t i = 0;
  while (in_len >= kBnBytes) {
    out[i++] = CRYPTO_load_u64_be(in + in_len - kBnBytes);
    in_len -= kBnBytes;
  }
  if (in_len > 0) {
    BN_ULONG word = 0;
    for (size_t j = 0; j < in_len; j++) word = (word << 8) | in[j];
    out[i++] = word;
  }
  OPENSSL_memset(out + i, 0, (out_len - i) * sizeof(BN_ULONG));
}

// Leading zero bytes count towards the width, which follows from len alone. With a null ret the
// caller owns the new number.
BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret) {
  BIGNUM* bn = nullptr;
  if (ret == nullptr) {
    bn = BN_new();
    if (bn == nullptr) return nullptr;
    ret = bn;
  }
  if (len == 0) {
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  const size_t num_words = ((len - 1) / kBnBytes) + 1;
  if (!bn_wexpand(ret, num_words)) {
    // bn is null when the caller supplied ret, so only a number allocated here is released.
    BN_free(bn);
    return nullptr;
  }
  ret->width = static_cast<int>(num_words);
  ret->neg = 0;
  bn_words_from_big_endian(ret->d, num_words, in, len);
  return ret;
}

// For num_bytes = 10, word 0 may hold anything, word 1 is shifted right by 16 bits to drop its two
// permitted bytes, and later words must be zero.
int bn_fits_in_bytes(const BN_ULONG* words, size_t num_words, size_t num_bytes) {
  const size_t full_words = num_bytes / kBnBytes;
  const size_t extra_bytes = num_bytes % kBnBytes;
  BN_ULONG mask = 0;
  for (size_t i = full_words; i < num_words; i++) {
    BN_ULONG w = words[i];
    // In the word that holds the boundary only the bytes at or above it count.
    if (i == full_words) w >>= 8 * extra_bytes;
    mask |= w;
  }
  return mask == 0;
}

void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num) {
  TAZULC_ASSERT(bn_fits_in_bytes(bn->d, static_cast<size_t>(bn->width), num));
}

void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len) {
  TAZULC_ASSERT(bn_fits_in_bytes(in, in_len, out_len));
  // The input may be wider than the output if its upper bytes are zero, so the copy is capped at
  // out_len.
  const size_t num_bytes = in_len * kBnBytes < out_len ? in_len * kBnBytes : out_len;
  for (size_t i = 0; i < num_bytes; i++) {
    out[out_len - 1 - i] = static_cast<uint8_t>(in[i / kBnBytes] >> (8 * (i % kBnBytes)));
  }
  OPENSSL_memset(out, 0, out_len - num_bytes);
}

size_t BN_bn2bin(const BIGNUM* in, uint8_t* out) {
  const size_t n = (BN_num_bytes)(in);
  bn_words_to_big_endian(out, n, in->d, static_cast<size_t>(in->width));
  return n;
}

// The sign is not written or checked. Nothing is written when the number does not fit.
int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in) {
  if (!bn_fits_in_bytes(in->d, static_cast<size_t>(in->width), len)) return 0;
  bn_words_to_big_endian(out, len, in->d, static_cast<size_t>(in->width));
  return 1;
}

int BN_bn2cbb_padded(CBB* out, size_t len, const BIGNUM* in) {
  uint8_t* ptr;
  // The space is added to out before the fit is checked, so a failure can leave out already
  // extended.
  return CBB_add_space(out, &ptr, len) && BN_bn2bin_padded(ptr, len, in);
}

}  // namespace tazu_lc
