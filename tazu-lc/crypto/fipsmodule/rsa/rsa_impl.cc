// The RSA transforms (the public one for verification and encryption, the blinded CRT
// private one for signing and decryption) and key generation.

#include <climits>

#include "crypto/fipsmodule/rsa/internal.h"

namespace tazu_lc {

// ---- Public transform -----------------------------------------------------------------------

int rsa_verify_raw_no_self_test(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                                const uint8_t* in, size_t in_len, int padding) {
  if (rsa->method->verify_raw != nullptr) {
    const int r = rsa->method->verify_raw(static_cast<int>(max_out), in, out, rsa, padding);
    *out_len = r >= 0 ? static_cast<size_t>(r) : 0;
    return r >= 0;
  }
  // Both fields are needed before anything else: n sets every size below and e is the exponent. A
  // key holding only these two is enough here, as nothing private is read.
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const size_t rsa_size = RSA_size(rsa);
  // The output must have room for a whole modulus even when the padding check will hand back a
  // shorter message, because the unpadded case writes all rsa_size bytes.
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOutputBufferTooSmall);
    return 0;
  }
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataLenNotEqualToModLen);
    return 0;
  }
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return 0;
  BnCtxFrame frame(ctx.get());
  BIGNUM* f = BN_CTX_get(ctx.get());
  BIGNUM* result = BN_CTX_get(ctx.get());
  // Once BN_CTX_get fails, later calls in the same frame fail too, so testing the last pointer
  // covers f as well.
  if (result == nullptr) return 0;
  WipedBuffer owned;
  uint8_t* buf = out;
  // With padding, the raw block goes to a scratch buffer and only the stripped message is written
  // to `out`. Without padding, the block is the answer and is written to `out` directly.
  if (padding != kRsaNoPadding) {
    if (!owned.reset(rsa_size)) return 0;
    buf = owned.get();
  }
  if (BN_bin2bn(in, in_len, f) == nullptr) return 0;
  // Only values below n are accepted. Otherwise f and f + n would give the same result, and one
  // signature would have several valid encodings.
  if (bn_cmp_words_consttime(f->d, static_cast<size_t>(f->width), rsa->n->d,
                             static_cast<size_t>(rsa->n->width)) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForModulus);
    return 0;
  }
  // The Montgomery context for n is built on first use under the key's lock and then kept in the
  // key. The exponentiation may take variable time because the input, e and n are all public.
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx.get()) ||
      !BN_mod_exp_mont(result, f, rsa->e, rsa->n, ctx.get(), rsa->mont_n)) {
    return 0;
  }
  // The result is below n, so it fits in rsa_size bytes. Smaller values get leading zeros, which
  // the padding check needs because it expects a full-length block.
  if (!BN_bn2bin_padded(buf, rsa_size, result)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  // An unknown padding value is noticed only here, after the exponentiation. By then the block
  // sits in the scratch buffer, so `out` has not been written.
  switch (padding) {
    case kRsaNoPadding:
      *out_len = rsa_size;
      return 1;
    case kRsaPkcs1Padding:
      if (!RSA_padding_check_PKCS1_type_1(out, out_len, rsa_size, buf, rsa_size)) {
        OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPaddingCheckFailed);
        return 0;
      }
      return 1;
    default:
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownPaddingType);
      return 0;
  }
}

// ---- Private transform ----------------------------------------------------------------------

int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                         size_t in_len, int padding) {
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOutputBufferTooSmall);
    return 0;
  }
  // This holds the padded block, one modulus long. Padding is applied before the private
  // operation, so here a bad padding value is rejected before the key is used.
  WipedBuffer buf(rsa_size);
  if (!buf.ok()) return 0;
  int ok;
  switch (padding) {
    case kRsaPkcs1Padding:
      ok = rsa_padding_add_PKCS1_type_1(buf.get(), rsa_size, in, in_len);
      break;
    case kRsaNoPadding:
      ok = RSA_padding_add_none(buf.get(), rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownPaddingType);
      return 0;
  }
  // *out_len is set only after the transform succeeds, so on failure the caller must not rely on
  // it or on the contents of `out`.
  if (!ok || !rsa_private_transform(rsa, out, buf.get(), rsa_size)) return 0;
  *out_len = rsa_size;
  return 1;
}

// A method with its own private_transform takes over completely: the range check, blinding and
// result check of the default transform then do not run. `len` must be the modulus size in bytes.
int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->method->private_transform != nullptr) {
    return rsa->method->private_transform(rsa, out, in, len);
  }
  return rsa_default_private_transform(rsa, out, in, len);
}

namespace {

// A copy of `in` at exactly `width` words in *out (once).
int ensure_fixed_copy(BIGNUM** out, const BIGNUM* in, int width) {
  // An existing copy is kept, so a freeze that failed halfway can be run again and only fills in
  // what is still absent.
  if (*out != nullptr) return 1;
  BIGNUM* copy = BN_dup(in);
  // Resizing fails if the value needs more than `width` words. The fixed width matters because the
  // exponentiation's running time follows the exponent's width, and a minimal width would show how
  // long the secret exponent is.
  if (copy == nullptr || !bn_resize_words(copy, static_cast<size_t>(width))) {
    BN_free(copy);
    return 0;
  }
  *out = copy;
  return 1;
}

}  // namespace

// Builds the values derived from the key, once, and is cheap to call again. The caller must have
// checked that n is set. On failure, `frozen` stays 0 and the parts already built remain in the
// key, where the next call finds them. Once the key is frozen, its components must not be changed
// without clearing these values, since nothing here recomputes them.
int freeze_private_key(RSA* rsa, BN_CTX* ctx) {
  // The common case, a key already frozen, needs only the read lock, so concurrent private
  // operations do not wait for each other here.
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  const bool frozen = rsa->frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) return 1;

  CRYPTO_MUTEX_lock_write(&rsa->lock);
  int ret = 0;
  // Another thread may have frozen the key between the release of the read lock and this point, so
  // the flag is tested again.
  if (rsa->frozen) {
    ret = 1;
    goto err;
  }
  if (rsa->mont_n == nullptr) {
    rsa->mont_n = BN_MONT_CTX_new_for_modulus(rsa->n, ctx);
    if (rsa->mont_n == nullptr) goto err;
  }
  // This has to follow the creation of mont_n, whose word count gives the width. A d that does not
  // fit in n's words makes the freeze fail.
  if (rsa->d != nullptr && !ensure_fixed_copy(&rsa->d_fixed_copy, rsa->d, rsa->mont_n->N.width)) {
    goto err;
  }
  // The CRT values are prepared only when e is present, because the private transform takes the
  // CRT path only for keys whose result it can check with e. Other keys use d_fixed_copy.
  if (rsa->e != nullptr && rsa->p != nullptr && rsa->q != nullptr) {
    // The primes are secret: their contexts are built in constant time.
    if (rsa->mont_p == nullptr) {
      rsa->mont_p = BN_MONT_CTX_new_consttime(rsa->p, ctx);
      if (rsa->mont_p == nullptr) goto err;
    }
    if (rsa->mont_q == nullptr) {
      rsa->mont_q = BN_MONT_CTX_new_consttime(rsa->q, ctx);
      if (rsa->mont_q == nullptr) goto err;
    }
    if (rsa->dmp1 != nullptr && rsa->dmq1 != nullptr) {
      // A key may arrive without iqmp, the inverse of q mod p, and key generation relies on its
      // being computed here. Generation also orders the primes so that p > q, which means q is
      // already reduced mod p.
      if (rsa->iqmp == nullptr) {
        BIGNUM* iqmp = BN_new();
        if (iqmp == nullptr ||
            !bn_mod_inverse_secret_prime(iqmp, rsa->q, rsa->p, ctx, rsa->mont_p)) {
          BN_free(iqmp);
          goto err;
        }
        rsa->iqmp = iqmp;
      }
      if (!ensure_fixed_copy(&rsa->dmp1_fixed_copy, rsa->dmp1, rsa->mont_p->N.width) ||
          !ensure_fixed_copy(&rsa->dmq1_fixed_copy, rsa->dmq1, rsa->mont_q->N.width)) {
        goto err;
      }
      // This keeps iqmp·R mod p. A Montgomery product multiplies by R^-1, so multiplying an
      // ordinary x by this value gives x·iqmp mod p directly, with no conversion before or after.
      if (rsa->iqmp_mont_p == nullptr) {
        BIGNUM* iqmp_mont = BN_new();
        if (iqmp_mont == nullptr || !BN_to_montgomery(iqmp_mont, rsa->iqmp, rsa->mont_p, ctx)) {
          BN_free(iqmp_mont);
          goto err;
        }
        rsa->iqmp_mont_p = iqmp_mont;
      }
    }
  }
  // Set last, under the write lock, so a reader that sees the flag also sees every derived value
  // complete.
  rsa->frozen = 1;
  ret = 1;
err:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

namespace {

// Lends a blinding from the key's cache: the lowest idle one, else a new slot (the
// cache doubles up to kRsaMaxBlindings), else an uncached one marked with that index.
BN_BLINDING* rsa_blinding_get(RSA* rsa, size_t* index_used) {
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  BN_BLINDING* ret = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    if (rsa->blindings_inuse[i] == 0) {
      rsa->blindings_inuse[i] = 1;
      ret = rsa->blindings[i];
      *index_used = i;
      CRYPTO_MUTEX_unlock_write(&rsa->lock);
      return ret;
    }
  }
  // The cache is full and every entry is lent out. The extra blinding belongs to the borrower
  // alone, so it can be created after the lock is released, and rsa_blinding_release frees it.
  if (rsa->num_blindings >= kRsaMaxBlindings) {
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    ret = BN_BLINDING_new();
    *index_used = kRsaMaxBlindings;
    return ret;
  }
  // The sizes go 1, 2, 4, 8 and so on. With four entries all in use, the cache grows to eight:
  // slots 4 to 7 are new, the caller gets slot 4, and 5 to 7 are left idle.
  const size_t new_num = rsa->num_blindings == 0 ? 1 : 2 * rsa->num_blindings;
  BN_BLINDING** new_blindings =
      static_cast<BN_BLINDING**>(OPENSSL_calloc(new_num, sizeof(BN_BLINDING*)));
  uint8_t* new_inuse = static_cast<uint8_t*>(OPENSSL_zalloc(new_num));
  // The new arrays are filled beside the old ones and swapped in only when complete, so a failed
  // allocation leaves the cache as it was.
  bool ok = new_blindings != nullptr && new_inuse != nullptr;
  if (ok) {
    OPENSSL_memcpy(new_blindings, rsa->blindings, sizeof(BN_BLINDING*) * rsa->num_blindings);
    OPENSSL_memcpy(new_inuse, rsa->blindings_inuse, rsa->num_blindings);
    for (size_t i = rsa->num_blindings; i < new_num; i++) {
      new_blindings[i] = BN_BLINDING_new();
      if (new_blindings[i] == nullptr) {
        // Only the blindings made in this call are freed. The lower entries are pointers copied
        // from the old array, which still owns those objects and may have lent them out.
        for (size_t j = rsa->num_blindings; j < i; j++) BN_BLINDING_free(new_blindings[j]);
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    OPENSSL_free(new_blindings);
    OPENSSL_free(new_inuse);
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    return nullptr;
  }
  new_inuse[rsa->num_blindings] = 1;
  *index_used = rsa->num_blindings;
  ret = new_blindings[rsa->num_blindings];
  // Only the pointer array is freed, not the blindings it points to. They live on in the new
  // array, so a blinding borrowed by another thread stays valid while the cache grows.
  OPENSSL_free(rsa->blindings);
  rsa->blindings = new_blindings;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = new_inuse;
  rsa->num_blindings = new_num;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

// Pass the blinding and index exactly as rsa_blinding_get returned them. A cached blinding stays
// in the key for the next borrower and must not be used after this call.
void rsa_blinding_release(RSA* rsa, BN_BLINDING* blinding, size_t blinding_index) {
  if (blinding_index == kRsaMaxBlindings) {
    BN_BLINDING_free(blinding);
    return;
  }
  // The flag array can be replaced by a growing cache in another thread, so even this single store
  // has to happen under the write lock.
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[blinding_index] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

// r = I mod the prime of `mont`, as I·R^-1·R^2·R^-1 (valid for I < p·q < prime·R).
int reduce_mod_prime(BIGNUM* r, const BIGNUM* I, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  // No division by the secret prime is needed. With prime 7, R = 16 and I = 100, the first step
  // gives 100·4 mod 7 = 1, since 4 is the inverse of 16 mod 7, and the second gives 1·16 mod 7 =
  // 2, which is 100 mod 7.
  return BN_from_montgomery(r, I, mont, ctx) && BN_to_montgomery(r, r, mont, ctx);
}

// Chinese-remainder exponentiation with Garner's recombination.
int mod_exp(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BN_CTX* ctx) {
  TAZULC_ASSERT(ctx != nullptr);
  TAZULC_ASSERT(rsa->n != nullptr && rsa->e != nullptr && rsa->d != nullptr && rsa->p != nullptr &&
                rsa->q != nullptr && rsa->dmp1 != nullptr && rsa->dmq1 != nullptr &&
                rsa->iqmp != nullptr);
  TAZULC_DEBUG_ASSERT(BN_ucmp(I, rsa->n) < 0);
  // The default transform has already frozen the key, so this normally takes the fast path. It
  // guarantees the contexts and fixed copies used below.
  if (!freeze_private_key(rsa, ctx)) return 0;
  BnCtxFrame frame(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  const BIGNUM* p = rsa->p;
  const BIGNUM* q = rsa->q;
  // Each prime must fit the other's Montgomery radix for the reductions below.
  if (BN_is_negative(p) || !bn_fits_in_words(p, static_cast<size_t>(rsa->mont_q->N.width))) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  if (!reduce_mod_prime(r1, I, rsa->mont_q, ctx)) return 0;
  if (BN_is_negative(q) || !bn_fits_in_words(q, static_cast<size_t>(rsa->mont_p->N.width))) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  if (!reduce_mod_prime(t, I, rsa->mont_p, ctx)) return 0;
  // m1 = r1^dmq1 mod q and r0 = t^dmp1 mod p, together.
  if (!BN_mod_exp_mont_consttime_x2(m1, r1, rsa->dmq1_fixed_copy, q, rsa->mont_q, r0, t,
                                    rsa->dmp1_fixed_copy, p, rsa->mont_p, ctx)) {
    return 0;
  }
  // r0 = ((r0 - m1) · iqmp mod p) · q + m1.
  if (!bn_fits_in_words(q, static_cast<size_t>(rsa->mont_p->N.width))) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  // m1 is first reduced mod p because the subtraction needs both operands below p. Example with p
  // = 11, q = 7, iqmp = 8 and the answer 52: m1 = 3 and r0 = 8, so (8 - 3)·8 mod 11 = 7 and 7·7 +
  // 3 = 52. The largest possible value is (p - 1)·q + q - 1 = n - 1, so no final reduction is
  // needed.
  if (!reduce_mod_prime(r1, m1, rsa->mont_p, ctx) || !bn_mod_sub_consttime(r0, r0, r1, p, ctx) ||
      !BN_mod_mul_montgomery(r0, r0, rsa->iqmp_mont_p, rsa->mont_p, ctx) ||
      !bn_mul_consttime(r0, r0, q, ctx) || !bn_uadd_consttime(r0, r0, m1)) {
    return 0;
  }
  // r0 < n: give it n's width.
  return bn_resize_words(r0, static_cast<size_t>(rsa->n->width));
}

}  // namespace

// Raises the input to d mod n in a fixed order: range check, freeze, blind, exponentiate, check
// with e, unblind, write. `out` is written only by the last step, so a result that fails the check
// never reaches the caller.
int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->n == nullptr || rsa->d == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return 0;
  BN_BLINDING* blinding = nullptr;
  size_t blinding_index = 0;
  int ret = 0;
  BN_CTX_start(ctx.get());
  BIGNUM* f = BN_CTX_get(ctx.get());
  BIGNUM* result = BN_CTX_get(ctx.get());
  // Either flag turns blinding off. A key marked as having no public exponent cannot be blinded,
  // because the conversion needs e.
  const bool do_blinding = (rsa->flags & (kRsaFlagNoBlinding | kRsaFlagNoPublicExponent)) == 0;
  if (result == nullptr) goto err;
  // Callers pass RSA_size bytes.
  TAZULC_ASSERT(len == (BN_num_bytes)(rsa->n));
  if (BN_bin2bn(in, len, f) == nullptr) goto err;
  if (bn_cmp_words_consttime(f->d, static_cast<size_t>(f->width), rsa->n->d,
                             static_cast<size_t>(rsa->n->width)) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForModulus);
    goto err;
  }
  // This must come before the blinding and the choice of path below, which read mont_n, mont_p,
  // mont_q and the fixed copies. It may also fill in iqmp, which lets a key loaded without it use
  // the CRT path.
  if (!freeze_private_key(rsa, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    goto err;
  }
  // A key without e is refused unless a flag says that this is intended, so blinding is never
  // dropped silently.
  if (rsa->e == nullptr && do_blinding) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonNoPublicExponent);
    goto err;
  }
  if (do_blinding) {
    blinding = rsa_blinding_get(rsa, &blinding_index);
    if (blinding == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
      goto err;
    }
    // f becomes f·A^e mod n for a random A, so the exponentiation works on a value unrelated to
    // the input. Its result is then f^d·A, and the inversion step further down removes the factor
    // A.
    if (!BN_BLINDING_convert(f, blinding, rsa->e, rsa->mont_n, ctx.get())) goto err;
  }
  // The order of the tests matters: freezing creates mont_p and mont_q only when p, q and e are
  // all present, so those pointers are read after the null checks. A key that fails any test still
  // works through the slower exponentiation with d.
  if (rsa->p != nullptr && rsa->q != nullptr && rsa->e != nullptr && rsa->dmp1 != nullptr &&
      rsa->dmq1 != nullptr && rsa->iqmp != nullptr &&
      // Each prime fits the other's radix (always so when they have equal word lengths).
      !BN_is_negative(rsa->q) &&
      bn_fits_in_words(rsa->q, static_cast<size_t>(rsa->mont_p->N.width)) &&
      !BN_is_negative(rsa->p) &&
      bn_fits_in_words(rsa->p, static_cast<size_t>(rsa->mont_q->N.width))) {
    if (!mod_exp(result, f, rsa, ctx.get())) goto err;
  } else if (!BN_mod_exp_mont_consttime(result, f, rsa->d_fixed_copy, rsa->n, ctx.get(),
                                        rsa->mont_n)) {
    goto err;
  }
  // Check the result with the public exponent before releasing anything computed with
  // the private key: a fault in the CRT path must not leak the primes.
  if (rsa->e != nullptr) {
    // The comparison is with f as it stands now, blinded if blinding is on, so it has to come
    // before the inversion. Both sides are below n, so a correct result matches exactly.
    BIGNUM* vrfy = BN_CTX_get(ctx.get());
    if (vrfy == nullptr || !BN_mod_exp_mont(vrfy, result, rsa->e, rsa->n, ctx.get(), rsa->mont_n) ||
        // Whether the result is right is public: a wrong one is a fault.
        !constant_time_declassify(BN_equal_consttime(vrfy, f))) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
      goto err;
    }
  }
  if (do_blinding && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx.get())) goto err;
  // The result has exactly n's width here.
  TAZULC_ASSERT(result->width == rsa->mont_n->N.width);
  if (!BN_bn2bin_padded(out, len, result)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    goto err;
  }
  ret = 1;
// Success and failure both end here. The blinding is returned in either case, since otherwise its
// cache slot would stay marked as in use; it is null if none was borrowed.
err:
  BN_CTX_end(ctx.get());
  if (blinding != nullptr) rsa_blinding_release(rsa, blinding, blinding_index);
  return ret;
}

// ---- Key generation -----------------------------------------------------------------------

namespace {

// ⌊√2 · 2^2047⌋, least significant word first.
const BN_ULONG kSqrtTwoTable[32] = {
    0x4d7c60a5e633e3e1ull, 0x5fcf8f7bca3ea33bull, 0xc246785e92957023ull, 0xf9acce41797f2805ull,
    0xfdfe170fd3b1f780ull, 0xd24f4a763facb882ull, 0x18838a2eaff5f3b2ull, 0xc1fcbddea2f7dc33ull,
    0xdea06241f7aa81c2ull, 0xf6a1be3fca221307ull, 0x332a5e9f7bda1ebfull, 0x0104dc01fe32352full,
    0xb8cf341b6f8236c7ull, 0x4264dabcd528b651ull, 0xf4d3a02cebc93e0cull, 0x81394ab6d8fd0efdull,
    0xeaa4a0899040ca4aull, 0xf52f120f836e582eull, 0xcb2a634331f3c84dull, 0xc6d5a8a38bb7e9dcull,
    0x460abc722f7c4e33ull, 0xcab1bc911688458aull, 0x53059c6011bc337bull, 0xd2202e8742af1f4eull,
    0x780487363dfa2768ull, 0x0f74a85e439c7b4aull, 0xa8b1fe6fdc83db39ull, 0x4afc83043ab8a2c3ull,
    0xed17ac8583339915ull, 0x1d6f60ba893ba84cull, 0x597d89b3754abe9full, 0xb504f333f9de6484ull,
};

// e is exactly the word w.
bool is_word(const BIGNUM* e, BN_ULONG w) {
  // The width test comes first, so d[0] is read only when a word exists. Zero has minimal width 0
  // and therefore matches no word.
  return !e->neg && bn_minimal_width(e) == 1 && e->d[0] == w;
}

// One prime of exactly `bits` bits above sqrt2, far enough from `p`, with gcd(prime - 1,
// e) = 1 (FIPS 186-4 B.3.3 steps 4 and 5).
int generate_prime(BIGNUM* out, int bits, const BIGNUM* e, const BIGNUM* p, const BIGNUM* sqrt2,
                   const BIGNUM* pow2_bits_100, BN_CTX* ctx, BN_GENCB* cb) {
  if (bits < 64 || bits % kBnBits2 != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  TAZULC_ASSERT(BN_num_bits(pow2_bits_100) == static_cast<unsigned>(bits - 99) &&
                BN_count_low_zero_bits(pow2_bits_100) == bits - 100);
  // This bound keeps the try limit of up to 8·bits within an int.
  if (bits >= INT_MAX / 32) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonModulusTooLarge);
    return 0;
  }
  // 5·bits tries in all (8·bits for e = 3, where more candidates fail the gcd).
  int limit = is_word(e, 3) ? bits * 8 : bits * 5;
  if (limit < 1) limit = 1;
  int ret = 0, tries = 0, rand_tries = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) goto err;
  for (;;) {
    // A random odd number of exactly `bits` bits.
    if (!BN_rand(out, bits, 0, 1) || !BN_GENCB_call(cb, kBnGencbGenerated, rand_tries++)) {
      goto err;
    }
    if (p != nullptr) {
      // |p - q| > 2^(bits - 100).
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) goto err;
      // For 1024-bit primes the gap must exceed 2^924. This rejection and the sqrt2 one below skip
      // the try counter, so `limit` covers only candidates that pass both range tests.
      if (BN_cmp(tmp, pow2_bits_100) <= 0) continue;
    }
    // out > √2 · 2^(bits - 1), so that p·q has the full bit length.
    if (BN_cmp(out, sqrt2) <= 0) continue;
    bool relatively_prime = false;
    int is_probable_prime = 0;
    // The tests run from cheap to costly: small factors first, then the gcd, then the primality
    // test. A candidate dropped at any of these stages counts as a try.
    if (!bn_odd_number_is_obviously_composite(out)) {
      int coprime;
      // e must have no common factor with out - 1, or it would have no inverse modulo the totient
      // and no d would exist. tmp is reused here; the distance from p is no longer needed.
      if (!bn_usub_consttime(tmp, out, BN_value_one()) ||
          !bn_is_relatively_prime(&coprime, tmp, e, ctx)) {
        goto err;
      }
      relatively_prime = coprime != 0;
      if (relatively_prime && !BN_primality_test(&is_probable_prime, out, 0, ctx, 0, cb)) {
        goto err;
      }
      if (relatively_prime && is_probable_prime) break;
    }
    // A counted rejection.
    if (tries == limit - 1) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonTooManyIterations);
      goto err;
    }
    tries++;
    // The callback can stop the generation by returning 0.
    if (!BN_GENCB_call(cb, 2, tries)) goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// One attempt of key generation into `rsa` (a fresh key).
int rsa_generate_key_impl(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) {
  // Two-prime keys of a multiple of 128 bits, so both primes are whole words.
  bits &= ~127;
  // The size has already been rounded down: a request for 2047 bits yields a 1920-bit key, and one
  // for 255 bits becomes 128 and is refused here.
  if (bits < 256) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonKeySizeTooSmall);
    return 0;
  }
  if (BN_num_bits(e_value) >= 33) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEValue);
    return 0;
  }
  const int prime_bits = bits / 2;
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  BnCtxFrame frame(ctx.get());
  BIGNUM* totient = BN_CTX_get(ctx.get());
  BIGNUM* pm1 = BN_CTX_get(ctx.get());
  BIGNUM* qm1 = BN_CTX_get(ctx.get());
  BIGNUM* sqrt2 = BN_CTX_get(ctx.get());
  BIGNUM* pow2_prime_bits_100 = BN_CTX_get(ctx.get());
  BIGNUM* pow2_prime_bits = BN_CTX_get(ctx.get());
  auto bn_failed = [] {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  };
  // These are the least distance between the primes, 2^(prime_bits - 100), and the bound that d
  // must exceed, 2^prime_bits.
  if (pow2_prime_bits == nullptr || !BN_set_bit(pow2_prime_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits)) {
    return bn_failed();
  }
  // The parts are allocated directly in the key, so an early return leaves them for the caller to
  // free along with it. iqmp is left null, and freeze_private_key computes it.
  if ((rsa->n = BN_new()) == nullptr || (rsa->d = BN_new()) == nullptr ||
      (rsa->e = BN_dup(e_value)) == nullptr || (rsa->p = BN_new()) == nullptr ||
      (rsa->q = BN_new()) == nullptr || (rsa->dmp1 = BN_new()) == nullptr ||
      (rsa->dmq1 = BN_new()) == nullptr) {
    return bn_failed();
  }
  // sqrt2 = ⌊√2 · 2^(prime_bits - 1)⌋ (just above it for primes above 2048 bits).
  if (!bn_set_words(sqrt2, kSqrtTwoTable, 32)) return bn_failed();
  // The table holds a 2048-bit value. For 1024-bit primes a right shift by 1024 gives the floor of
  // √2 · 2^1023.
  if (prime_bits < 2048) {
    if (!BN_rshift(sqrt2, sqrt2, 2048 - prime_bits)) return bn_failed();
  } else if (prime_bits > 2048) {
    // Adding 1 before the left shift rounds the bound up. Shifting the truncated value alone would
    // give a bound slightly below the true one.
    if (!BN_add_word(sqrt2, 1) || !BN_lshift(sqrt2, sqrt2, prime_bits - 2048)) {
      return bn_failed();
    }
  }
  TAZULC_ASSERT(BN_num_bits(sqrt2) == static_cast<unsigned>(prime_bits));
  do {
    // p, then q far enough from p; then p > q.
    if (!generate_prime(rsa->p, prime_bits, rsa->e, nullptr, sqrt2, pow2_prime_bits_100, ctx.get(),
                        cb) ||
        !BN_GENCB_call(cb, 3, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_prime_bits_100, ctx.get(),
                        cb) ||
        !BN_GENCB_call(cb, 3, 1)) {
      // A prime search that gave up keeps its own report (the caller retries on it).
      const uint32_t last = ERR_peek_last_error();
      if (err_get_lib(last) == kErrLibRsa && err_get_reason(last) == kRsaReasonTooManyIterations) {
        return 0;
      }
      return bn_failed();
    }
    // p must be the larger prime so that q is below p when iqmp is computed. They cannot be equal,
    // because the search for q demanded a minimum distance.
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM* tmp = rsa->p;
      rsa->p = rsa->q;
      rsa->q = tmp;
    }
    // d = e^-1 mod lcm(p - 1, q - 1); retry when d is too small.
    int no_inverse;
    // For p = 11, q = 7 and e = 7, the lcm of 10 and 6 is 30 and d = 13, since 7·13 = 91 = 3·30 +
    // 1. If d turns out too small, the loop draws both primes afresh.
    if (!bn_usub_consttime(pm1, rsa->p, BN_value_one()) ||
        !bn_usub_consttime(qm1, rsa->q, BN_value_one()) ||
        !bn_lcm_consttime(totient, pm1, qm1, ctx.get()) ||
        !bn_mod_inverse_consttime(rsa->d, &no_inverse, rsa->e, totient, ctx.get())) {
      return bn_failed();
    }
  } while (BN_cmp(rsa->d, pow2_prime_bits) <= 0);
  TAZULC_ASSERT(BN_num_bits(pm1) == static_cast<unsigned>(prime_bits));
  TAZULC_ASSERT(BN_num_bits(qm1) == static_cast<unsigned>(prime_bits));
  // n is p·q, while dmp1 and dmq1 are the remainders of d modulo p - 1 and q - 1; the null
  // argument drops the quotient. The division is told the divisor's bit length, which the asserts
  // above confirm.
  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx.get()) ||
      !bn_div_consttime(nullptr, rsa->dmp1, rsa->d, pm1, static_cast<unsigned>(prime_bits),
                        ctx.get()) ||
      !bn_div_consttime(nullptr, rsa->dmq1, rsa->d, qm1, static_cast<unsigned>(prime_bits),
                        ctx.get())) {
    return bn_failed();
  }
  bn_set_minimal_width(rsa->n);
  // Both primes exceed √2 · 2^(prime_bits - 1), so their product exceeds 2^(bits - 1) and n has
  // exactly `bits` bits, counted after the rounding.
  if (BN_num_bits(rsa->n) != static_cast<unsigned>(bits)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  // The Montgomery contexts, fixed-width copies and iqmp.
  if (!freeze_private_key(rsa, ctx.get())) return bn_failed();
  // The finished key is checked as a whole after freezing, so the iqmp computed there is already
  // in place.
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInconsistentSetOfCrtValues);
    return 0;
  }
  return 1;
}

void replace_bignum(BIGNUM** out, BIGNUM** in) {
  // Ownership moves: the old value is freed and the source is set to null, so freeing the
  // temporary key later does not free what was moved.
  BN_free(*out);
  *out = *in;
  *in = nullptr;
}

void replace_mont(BN_MONT_CTX** out, BN_MONT_CTX** in) {
  BN_MONT_CTX_free(*out);
  *out = *in;
  *in = nullptr;
}

}  // namespace

int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb,
                                   int check_fips) {
  RSA* tmp = nullptr;
  // At most four attempts are made, numbered 0 to 3, each with a new temporary key. The caller's
  // key is not touched until one has succeeded.
  for (int attempt = 0;; attempt++) {
    // The error queue is emptied before each attempt because the decision to retry looks at the
    // oldest entry, which must come from this attempt.
    ERR_clear_error();
    tmp = RSA_new_method(nullptr);
    if (tmp == nullptr) return 0;
    if (rsa_generate_key_impl(tmp, bits, e_value, cb)) break;
    RSA_free(tmp);
    tmp = nullptr;
    // Only a prime search that gave up is worth another attempt.
    const uint32_t err = ERR_peek_error();
    if (attempt >= 3 || err_get_lib(err) != kErrLibRsa ||
        err_get_reason(err) != kRsaReasonTooManyIterations) {
      return 0;
    }
  }
  // The FIPS check runs on the temporary key, so a key that fails it never replaces the caller's.
  if (check_fips && !RSA_check_fips(tmp)) {
    RSA_free(tmp);
    return 0;
  }
  // Nothing after this point can fail, so the caller's key is never left half replaced. The moves
  // take no lock, so no other thread may be using `rsa` meanwhile.
  rsa_invalidate_key(rsa);
  replace_bignum(&rsa->n, &tmp->n);
  replace_bignum(&rsa->e, &tmp->e);
  replace_bignum(&rsa->d, &tmp->d);
  replace_bignum(&rsa->p, &tmp->p);
  replace_bignum(&rsa->q, &tmp->q);
  replace_bignum(&rsa->dmp1, &tmp->dmp1);
  replace_bignum(&rsa->dmq1, &tmp->dmq1);
  replace_bignum(&rsa->iqmp, &tmp->iqmp);
  replace_mont(&rsa->mont_n, &tmp->mont_n);
  replace_mont(&rsa->mont_p, &tmp->mont_p);
  replace_mont(&rsa->mont_q, &tmp->mont_q);
  replace_bignum(&rsa->d_fixed_copy, &tmp->d_fixed_copy);
  replace_bignum(&rsa->dmp1_fixed_copy, &tmp->dmp1_fixed_copy);
  replace_bignum(&rsa->dmq1_fixed_copy, &tmp->dmq1_fixed_copy);
  replace_bignum(&rsa->iqmp_mont_p, &tmp->iqmp_mont_p);
  // The flag moves together with the contexts and fixed copies it vouches for, so the first
  // private operation finds the key already frozen.
  rsa->frozen = tmp->frozen;
  RSA_free(tmp);
  return 1;
}

int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) {
  return RSA_generate_key_ex_maybe_fips(rsa, bits, e_value, cb, /*check_fips=*/0);
}

}  // namespace tazu_lc
