// RSA encryption and decryption with PKCS#1 v1.5 (type 2), OAEP (SHA-1, empty label) or
// no padding.

#include "crypto/fipsmodule/rsa/internal.h"

namespace tazu_lc {

int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) {
  // A key with its own encrypt method bypasses everything below, including the size checks. The
  // method returns the number of bytes written or a negative value on failure, which is turned
  // here into *out_len and a 1 or 0 result.
  if (rsa->method->encrypt != nullptr) {
    const int r = rsa->method->encrypt(static_cast<int>(max_out), in, out, rsa, padding);
    *out_len = r >= 0 ? static_cast<size_t>(r) : 0;
    return r >= 0;
  }
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOutputBufferTooSmall);
    return 0;
  }
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return 0;
  BnCtxFrame frame(ctx.get());
  BIGNUM* f = BN_CTX_get(ctx.get());
  BIGNUM* result = BN_CTX_get(ctx.get());
  WipedBuffer buf(rsa_size);
  // Testing only result is enough for both numbers, because once BN_CTX_get fails, later calls on
  // the same context fail as well.
  if (result == nullptr || !buf.ok()) return 0;
  int ok;
  switch (padding) {
    case kRsaPkcs1OaepPadding:
      ok = RSA_padding_add_PKCS1_OAEP_mgf1(buf.get(), rsa_size, in, in_len, nullptr, 0, nullptr,
                                           nullptr);
      break;
    case kRsaNoPadding:
      ok = RSA_padding_add_none(buf.get(), rsa_size, in, in_len);
      break;
    case kRsaPkcs1Padding:
      ok = rsa_padding_add_PKCS1_type_2(buf.get(), rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownPaddingType);
      return 0;
  }
  if (!ok || BN_bin2bn(buf.get(), rsa_size, f) == nullptr) return 0;
  // The value must be below n or it could not be recovered. PKCS#1 and OAEP blocks begin with a
  // zero byte and so are always smaller; only unpadded input can fail here.
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForModulus);
    return 0;
  }
  // The Montgomery context for n is cached in the key and created under the key's lock, so threads
  // sharing the key can encrypt at the same time.
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx.get()) ||
      !BN_mod_exp_mont(result, f, rsa->e, rsa->n, ctx.get(), rsa->mont_n)) {
    return 0;
  }
  // Pads with leading zeros to the modulus size, so a 2048-bit key always yields 256 bytes even
  // when the result is numerically small.
  if (!BN_bn2bin_padded(out, rsa_size, result)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  *out_len = rsa_size;
  return 1;
}

int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) {
  if (rsa->method->decrypt != nullptr) {
    const int r = rsa->method->decrypt(static_cast<int>(max_out), in, out, rsa, padding);
    *out_len = r >= 0 ? static_cast<size_t>(r) : 0;
    return r >= 0;
  }
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOutputBufferTooSmall);
    return 0;
  }
  // With padding, the raw block is decrypted into a separate buffer, so out receives only the
  // unpadded message. Without padding the block is itself the result and goes straight to out.
  WipedBuffer owned;
  uint8_t* buf = out;
  if (padding != kRsaNoPadding) {
    if (!owned.reset(rsa_size)) return 0;
    buf = owned.get();
  }
  // Ciphertext must be exactly as long as the modulus, with leading zeros kept: 255 bytes for a
  // 256-byte key is refused.
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataLenNotEqualToModLen);
    return 0;
  }
  if (!rsa_private_transform(rsa, buf, in, rsa_size)) return 0;
  switch (padding) {
    case kRsaPkcs1OaepPadding:
      // The limit passed for out is rsa_size, which the check above showed to be no more than
      // max_out.
      if (!RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, rsa_size, buf, rsa_size, nullptr, 0,
                                             nullptr, nullptr)) {
        OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPaddingCheckFailed);
        return 0;
      }
      return 1;
    case kRsaNoPadding:
      *out_len = rsa_size;
      return 1;
    case kRsaPkcs1Padding:
      if (!rsa_padding_check_PKCS1_type_2(out, out_len, rsa_size, buf, rsa_size)) {
        OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPaddingCheckFailed);
        return 0;
      }
      return 1;
    default:
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownPaddingType);
      return 0;
  }
}

}  // namespace tazu_lc
