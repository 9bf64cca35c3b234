// The DH key object, key generation and the shared secret.

#include "crypto/fipsmodule/dh/internal.h"

namespace tazu_lc {

DH* DH_new() {
  DH* dh = static_cast<DH*>(OPENSSL_zalloc(sizeof(DH)));
  if (dh == nullptr) return nullptr;
  CRYPTO_MUTEX_init(&dh->method_mont_p_lock);
  dh->references = 1;
  return dh;
}

// Drops one reference and releases the members only with the last one; null is accepted. Members
// never set are still null from the zeroed allocation.
void DH_free(DH* dh) {
  if (dh == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dh->references)) return;
  BN_MONT_CTX_free(dh->method_mont_p);
  BN_free(dh->p);
  BN_free(dh->g);
  BN_free(dh->q);
  BN_free(dh->pub_key);
  BN_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->method_mont_p_lock);
  OPENSSL_free(dh);
}

int DH_up_ref(DH* dh) {
  CRYPTO_refcount_inc(&dh->references);
  return 1;
}

unsigned DH_bits(const DH* dh) { return BN_num_bits(dh->p); }
// Bytes needed to hold any value below p, rounded up: 2048 bits give 256 and 2049 bits give 257.
int DH_size(const DH* dh) { return static_cast<int>((BN_num_bits(dh->p) + 7) / 8); }

// These getters lend the object's own pointers: the caller must not free them, and they last only
// as long as dh keeps that value.
const BIGNUM* DH_get0_p(const DH* dh) { return dh->p; }
const BIGNUM* DH_get0_q(const DH* dh) { return dh->q; }
const BIGNUM* DH_get0_g(const DH* dh) { return dh->g; }
const BIGNUM* DH_get0_pub_key(const DH* dh) { return dh->pub_key; }
const BIGNUM* DH_get0_priv_key(const DH* dh) { return dh->priv_key; }
unsigned DH_get_length(const DH* dh) { return dh->priv_length; }

// The length, in bits, matters only to DH_generate_key, and there only without a q; 0 states no
// wish.
int DH_set_length(DH* dh, unsigned priv_length) {
  dh->priv_length = priv_length;
  return 1;
}

// Must run whenever p changes, or later exponentiations would reduce by the old modulus. It takes
// no lock, so no other thread may be using dh.
void dh_invalidate_mont(DH* dh) {
  BN_MONT_CTX_free(dh->method_mont_p);
  dh->method_mont_p = nullptr;
}

// p and g may be null only if dh already has them, while q is optional. A refusal comes before
// anything is stored, so the caller still owns all three numbers.
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  if ((dh->p == nullptr && p == nullptr) || (dh->g == nullptr && g == nullptr)) return 0;
  bn_set0(&dh->p, p);
  bn_set0(&dh->q, q);
  bn_set0(&dh->g, g);
  dh_invalidate_mont(dh);
  return 1;
}

int DH_set0_key(DH* dh, BIGNUM* pub_key, BIGNUM* priv_key) {
  if (dh->pub_key == nullptr && pub_key == nullptr) return 0;
  bn_set0(&dh->pub_key, pub_key);
  bn_set0(&dh->priv_key, priv_key);
  return 1;
}

// Cheap range checks, with no primality test: p odd and within the size limit, q at most p, g from
// 1 to p - 1. The size limit bounds the cost of the exponentiations, and Montgomery arithmetic
// needs the odd modulus.
int dh_check_params_fast(const DH* dh) {
  const BIGNUM *p = dh->p, *q = dh->q, *g = dh->g;
  const bool ok = p != nullptr && g != nullptr && BN_is_odd(p) && !BN_is_negative(p) &&
                  BN_num_bits(p) <= kDhMaxModulusBits &&
                  (q == nullptr || (!BN_is_negative(q) && BN_ucmp(q, p) <= 0)) &&
                  !BN_is_negative(g) && !BN_is_zero(g) && BN_ucmp(g, p) < 0;
  if (!ok) OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonInvalidParameters);
  return ok;
}

int DH_generate_key(DH* dh) {
  if (!dh_check_params_fast(dh)) return 0;
  // The key pair is built aside and stored only when everything worked: an existing
  // private value only has its public value recomputed.
  ScopedBnCtx ctx;
  UniqueBignum new_priv;
  UniqueBignum pub(BN_new());
  BIGNUM* priv = dh->priv_key;
  bool ok = ctx.get() != nullptr && pub != nullptr &&
            BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx.get());
  if (ok && priv == nullptr) {
    new_priv.reset(BN_new());
    priv = new_priv.get();
    if (priv == nullptr) {
      ok = false;
    } else if (dh->q != nullptr) {
      // With a subgroup order, the private value is drawn from 1 to q - 1.
      ok = BN_rand_range_ex(priv, 1, dh->q);
    } else {
      // Below 2^length when a length shorter than p's is wished, else below (p - 1) / 2.
      UniqueBignum bound(BN_new());
      const unsigned p_bits = BN_num_bits(dh->p);
      // For a 2048-bit p, a length of 256 gives values from 1 to 2^256 - 1. A length of 0, or of
      // 2047 and more, falls back to p shifted right by one, which is (p - 1) / 2 as p is odd.
      ok = bound != nullptr &&
           (dh->priv_length != 0 && dh->priv_length < p_bits - 1
                ? BN_set_bit(bound.get(), static_cast<int>(dh->priv_length))
                : BN_rshift1(bound.get(), dh->p) != 0) &&
           BN_rand_range_ex(priv, 1, bound.get());
    }
  }
  // The exponent is the private value, hence the constant-time routine.
  ok = ok && BN_mod_exp_mont_consttime(pub.get(), dh->g, priv, dh->p, ctx.get(), dh->method_mont_p);
  if (!ok) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBnLib);
    return 0;
  }
  bn_set0(&dh->pub_key, pub.release());
  if (new_priv != nullptr) dh->priv_key = new_priv.release();
  return 1;
}

namespace {

// shared ← peers_key^x mod p, refused when it is 1 or p - 1 (or the peer's value is bad).
int dh_compute_key(DH* dh, BIGNUM* shared, const BIGNUM* peers_key, BN_CTX* ctx) {
  if (!dh_check_params_fast(dh)) return 0;
  if (dh->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonNoPrivateValue);
    return 0;
  }
  int flags = 0;
  // Both results matter: DH_check_pub_key returns 1 when the check could be carried out, even if
  // it set flags against the value.
  if (!DH_check_pub_key(dh, peers_key, &flags) || flags != 0) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonInvalidPubkey);
    return 0;
  }
  if (!BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx)) {
    return 0;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* p_minus_1 = BN_CTX_get(ctx);
  if (p_minus_1 == nullptr ||
      !BN_mod_exp_mont_consttime(shared, peers_key, dh->priv_key, dh->p, ctx, dh->method_mont_p) ||
      !BN_copy(p_minus_1, dh->p) || !BN_sub_word(p_minus_1, 1)) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBnLib);
    return 0;
  }
  // The secret is compared in constant time; only the verdict, which every good exchange
  // shares, is read.
  const size_t width = static_cast<size_t>(dh->p->width);
  // Brings both numbers to p's word count, so the loop can index them together and its length does
  // not depend on leading zeros in the secret.
  if (!bn_resize_words(shared, width) || !bn_resize_words(p_minus_1, width)) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBnLib);
    return 0;
  }
  BN_ULONG high = 0, diff = 0;
  for (size_t i = 0; i < width; i++) {
    if (i > 0) high |= shared->d[i];
    diff |= shared->d[i] ^ p_minus_1->d[i];
  }
  // No bits above the lowest word and a lowest word below 2 mean the secret is 0 or 1; diff is
  // zero only when it equals p - 1.
  const BN_ULONG at_most_one = constant_time_is_zero_w(high) & constant_time_lt_w(shared->d[0], 2);
  if (constant_time_declassify(at_most_one | constant_time_is_zero_w(diff)) != 0) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonInvalidPubkey);
    return 0;
  }
  return 1;
}

// Runs dh_compute_key in a pool of its own and writes the secret with `write`; -1 on
// failure.
template <class Write>
int compute_and_write(DH* dh, const BIGNUM* peers_key, Write write) {
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return -1;
  BnCtxFrame frame(ctx.get());
  BIGNUM* shared = BN_CTX_get(ctx.get());
  if (shared == nullptr || !dh_compute_key(dh, shared, peers_key, ctx.get())) return -1;
  // Runs while the pool frame is still open, since shared belongs to the pool and must not be used
  // after this function returns.
  return write(shared);
}

}  // namespace

// Writes the secret without leading zeros, so the returned length varies: with a 256-byte p, a
// secret whose top byte is zero yields 255 bytes or fewer. The buffer still needs room for DH_size
// bytes.
int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return compute_and_write(dh, peers_key, [out](const BIGNUM* shared) {
    return static_cast<int>(BN_bn2bin(shared, out));
  });
}

// Pads the secret with leading zeros to DH_size bytes, so every success returns the same length
// for a given p.
int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  const int n = DH_size(dh);
  return compute_and_write(dh, peers_key, [out, n](const BIGNUM* shared) {
    return BN_bn2bin_padded(out, static_cast<size_t>(n), shared) ? n : -1;
  });
}

int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return dh_compute_key_padded_no_self_test(out, peers_key, dh);
}

}  // namespace tazu_lc
