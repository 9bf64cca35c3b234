// The DSA key object, its check, parameter and key generation, signing and verification.

#include "crypto/dsa/internal.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

// Implements DSA keys from creation to signature checking. A key starts zeroed with one reference
// and is freed with the last. Key generation, signing and verification each run dsa_check_key
// first and rely on the ranges it establishes. They share Montgomery contexts stored in the key,
// built under its lock on first use and dropped when DSA_set0_pqg installs parameters. Signing
// repeats a one-shot helper until r and s are usable, and verification keeps an invalid signature
// apart from a check that could not be run.
DSA* DSA_new() {
  DSA* dsa = static_cast<DSA*>(OPENSSL_zalloc(sizeof(DSA)));
  if (dsa == nullptr) return nullptr;
  dsa->references = 1;
  CRYPTO_MUTEX_init(&dsa->method_mont_lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

// Gives up one reference; the key is torn down only when the count reaches zero. ex_data goes
// first, while the key still has its numbers.
void DSA_free(DSA* dsa) {
  if (dsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dsa->references)) return;
  CRYPTO_free_ex_data(&g_dsa_ex_data_class, dsa, &dsa->ex_data);
  BN_free(dsa->p);
  BN_free(dsa->q);
  BN_free(dsa->g);
  BN_free(dsa->pub_key);
  BN_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->method_mont_p);
  BN_MONT_CTX_free(dsa->method_mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->method_mont_lock);
  OPENSSL_free(dsa);
}

int DSA_up_ref(DSA* dsa) {
  CRYPTO_refcount_inc(&dsa->references);
  return 1;
}

const BIGNUM* DSA_get0_p(const DSA* dsa) { return dsa->p; }
const BIGNUM* DSA_get0_q(const DSA* dsa) { return dsa->q; }
const BIGNUM* DSA_get0_g(const DSA* dsa) { return dsa->g; }
const BIGNUM* DSA_get0_pub_key(const DSA* dsa) { return dsa->pub_key; }
const BIGNUM* DSA_get0_priv_key(const DSA* dsa) { return dsa->priv_key; }

namespace {

// The pointers are nulled so that the next BN_MONT_CTX_set_locked builds a context for the new
// modulus and DSA_free does not release the old one twice.
void drop_mont(DSA* dsa) {
  BN_MONT_CTX_free(dsa->method_mont_p);
  dsa->method_mont_p = nullptr;
  BN_MONT_CTX_free(dsa->method_mont_q);
  dsa->method_mont_q = nullptr;
}

}  // namespace

int DSA_set0_pqg(DSA* dsa, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  // A null argument is allowed only for a component the key already holds, so a first call must
  // supply all three. On this refusal nothing has been stored.
  if ((dsa->p == nullptr && p == nullptr) || (dsa->q == nullptr && q == nullptr) ||
      (dsa->g == nullptr && g == nullptr)) {
    return 0;
  }
  bn_set0(&dsa->p, p);
  bn_set0(&dsa->q, q);
  bn_set0(&dsa->g, g);
  drop_mont(dsa);
  return 1;
}

int DSA_set0_key(DSA* dsa, BIGNUM* pub_key, BIGNUM* priv_key) {
  if (dsa->pub_key == nullptr && pub_key == nullptr) return 0;
  bn_set0(&dsa->pub_key, pub_key);
  bn_set0(&dsa->priv_key, priv_key);
  return 1;
}

int dsa_check_key(const DSA* dsa) {
  const BIGNUM *p = dsa->p, *q = dsa->q, *g = dsa->g;
  if (p == nullptr || q == nullptr || g == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonMissingParameters);
    return 0;
  }
  auto positive = [](const BIGNUM* bn) { return !BN_is_negative(bn) && !BN_is_zero(bn); };
  if (!positive(p) || !positive(q) || !BN_is_odd(p) || !BN_is_odd(q) || BN_cmp(q, p) >= 0 ||
      !positive(g) || BN_cmp(g, p) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonInvalidParameters);
    return 0;
  }
  // These lengths are whole bytes, which lets signing and verification cut a digest to q's length
  // by bytes alone.
  const unsigned q_bits = BN_num_bits(q);
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBadQValue);
    return 0;
  }
  if (BN_num_bits(p) > kDsaMaxModulusBits) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonModulusTooLarge);
    return 0;
  }
  // The private key is secret: its range is checked in constant time and only the
  // verdict, which every valid key shares, is read.
  bool priv_ok = true;
  if (dsa->priv_key != nullptr) {
    const BIGNUM* x = dsa->priv_key;
    // Every word is ORed in, so the time does not show where the first nonzero word lies.
    BN_ULONG any = 0;
    for (int i = 0; i < x->width; i++) any |= x->d[i];
    // A comparison result of 1 becomes an all-ones mask and 0 stays 0, so it combines with the
    // nonzero mask without a branch: together they mean 0 < x < q.
    const BN_ULONG below_q =
        0u - static_cast<BN_ULONG>(bn_cmp_words_consttime(x->d, static_cast<size_t>(x->width), q->d,
                                                          static_cast<size_t>(q->width)) < 0);
    priv_ok = !x->neg && constant_time_declassify(~constant_time_is_zero_w(any) & below_q) != 0;
  }
  if ((dsa->pub_key != nullptr && (!positive(dsa->pub_key) || BN_cmp(dsa->pub_key, p) >= 0)) ||
      !priv_ok) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonInvalidParameters);
    return 0;
  }
  return 1;
}

// ---- Parameters ---------------------------------------------------------------------------

namespace {

constexpr size_t kMaxDigest = 32;

// buf ← buf + 1 modulo 2^(8·len), big-endian.
void increment(uint8_t* buf, size_t len) {
  // Goes on to the next byte only while one wraps to 0: 01 ff becomes 02 00, and all ff becomes
  // all 00.
  for (size_t i = len; i-- > 0;) {
    if (++buf[i] != 0) break;
  }
}

// The p, q, g of one successful run, with its counter and h.
struct Params {
  UniqueBignum p{BN_new()}, q{BN_new()}, g{BN_new()};
  int counter = 0;
  unsigned long h = 0;
};

// FIPS 186-2 Appendix 2.2 (p and q) and Appendix 4 (g) with the digest `md`.
bool generate(Params* out, unsigned bits, const EVP_MD* md, const uint8_t* seed_in, BN_GENCB* cb,
              BN_CTX* ctx) {
  const size_t md_len = EVP_MD_size(md);
  // L is at least 512 and rounded up to a multiple of 64: bits = 1000 gives 1063 / 64 * 64 = 1024.
  // Then n = 1023 / 160 = 6, and each candidate for p is assembled from n + 1 = 7 digests.
  unsigned L = bits < 512 ? 512 : bits;
  L = (L + 63) / 64 * 64;
  const unsigned n = (L - 1) / 160;
  BnCtxFrame frame(ctx);
  BIGNUM *W = BN_CTX_get(ctx), *X = BN_CTX_get(ctx), *c = BN_CTX_get(ctx), *q2 = BN_CTX_get(ctx),
         *T = BN_CTX_get(ctx), *V = BN_CTX_get(ctx), *e = BN_CTX_get(ctx), *h = BN_CTX_get(ctx);
  // After one failed BN_CTX_get the later ones fail too, so testing the last covers all eight. T
  // becomes 2^(L-1), the smallest number of L bits.
  if (h == nullptr || out->p == nullptr || out->q == nullptr || out->g == nullptr ||
      !BN_set_bit(T, static_cast<int>(L - 1))) {
    return false;
  }
  BIGNUM *p = out->p.get(), *q = out->q.get(), *g = out->g.get();
  uint8_t seed[kMaxDigest], work[kMaxDigest], u[kMaxDigest], v[kMaxDigest];
  bool ok = false;
  int m = 0;
  bool first = true;
  for (;;) {
    // Find q.
    bool random_seed = true;
    for (;;) {
      if (!BN_GENCB_call(cb, kBnGencbGenerated, m++)) goto done;
      // A caller's seed is tried once. If it leads to no q or no p, later rounds draw random
      // seeds, since repeating it would repeat the failure.
      random_seed = !(first && seed_in != nullptr);
      if (random_seed) {
        if (!RAND_bytes(seed, md_len)) goto done;
      } else {
        OPENSSL_memcpy(seed, seed_in, md_len);
      }
      first = false;
      OPENSSL_memcpy(work, seed, md_len);
      increment(work, md_len);
      if (!EVP_Digest(seed, md_len, u, nullptr, md, nullptr) ||
          !EVP_Digest(work, md_len, v, nullptr, md, nullptr)) {
        goto done;
      }
      // q is the XOR of the hashes of seed and seed + 1 with its top and bottom bits forced to 1:
      // odd and exactly 8 * md_len bits long, so 160 bits for a 20-byte digest.
      for (size_t i = 0; i < md_len; i++) u[i] ^= v[i];
      u[0] |= 0x80;
      u[md_len - 1] |= 0x01;
      if (BN_bin2bn(u, md_len, q) == nullptr) goto done;
      const int prime = BN_is_prime_fasttest_ex(q, 50, ctx, random_seed ? 1 : 0, cb);
      if (prime < 0) goto done;
      if (prime == 1) break;
    }
    if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) goto done;
    // Find p ≡ 1 (mod 2q) from the hashes of the working value onwards.
    if (!BN_lshift1(q2, q)) goto done;
    // After 4096 candidates without a prime the outer loop starts over with a new q. work must run
    // on between candidates: with n = 6, counter 0 hashes seed + 2 to seed + 8 and counter 1
    // begins at seed + 9.
    for (int counter = 0; counter < 4096; counter++) {
      if (counter > 0 && !BN_GENCB_call(cb, kBnGencbGenerated, counter)) goto done;
      BN_zero(W);
      for (unsigned k = 0; k <= n; k++) {
        increment(work, md_len);
        if (!EVP_Digest(work, md_len, v, nullptr, md, nullptr) ||
            BN_bin2bn(v, md_len, V) == nullptr ||
            !BN_lshift(V, V, static_cast<int>(8 * md_len * k)) || !BN_add(W, W, V)) {
          goto done;
        }
      }
      // X is W cut to L - 1 bits plus 2^(L-1), so it has exactly L bits. Subtracting (X mod 2q) -
      // 1 gives p ≡ 1 (mod 2q): with q = 7 and X = 100, c goes from 2 to 1 and p = 99 = 7 * 14 +
      // 1.
      if (!BN_mask_bits(W, static_cast<int>(L - 1)) || !BN_add(X, W, T) ||
          !BN_div(nullptr, c, X, q2, ctx) || !BN_sub_word(c, 1) || !BN_sub(p, X, c)) {
        goto done;
      }
      // The subtraction can take p below 2^(L-1); such a candidate is too short and is skipped
      // without a primality test.
      if (BN_cmp(p, T) >= 0) {
        const int prime = BN_is_prime_fasttest_ex(p, 50, ctx, 1, cb);
        if (prime < 0) goto done;
        if (prime == 1) {
          out->counter = counter;
          goto found;
        }
      }
    }
  }
found:
  if (!BN_GENCB_call(cb, 2, 1)) goto done;
  {
    // g = h^((p - 1) / q) mod p for the first h from 2 that does not give 1.
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(p, ctx);
    bool g_ok = mont != nullptr && BN_sub(e, p, BN_value_one()) && BN_div(e, nullptr, e, q, ctx) &&
                BN_set_word(h, 2);
    out->h = 2;
    while (g_ok) {
      // By Fermat g^q = h^(p-1) = 1 mod p, so with q prime a g other than 1 has order exactly q.
      // out->h moves in step with h and ends as the value that worked.
      g_ok = BN_mod_exp_mont(g, h, e, p, ctx, mont);
      if (!g_ok || !BN_is_one(g)) break;
      g_ok = BN_add_word(h, 1);
      out->h++;
    }
    BN_MONT_CTX_free(mont);
    if (!g_ok) goto done;
  }
  ok = BN_GENCB_call(cb, 3, 1);
done:
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(work, sizeof(work));
  return ok;
}

}  // namespace

int dsa_internal_paramgen(DSA* dsa, unsigned bits, const EVP_MD* md, const uint8_t* seed,
                          size_t seed_len, int* out_counter, unsigned long* out_h, BN_GENCB* cb) {
  if (bits > kDsaMaxModulusBits) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonInvalidParameters);
    return 0;
  }
  const size_t md_len = EVP_MD_size(md);
  // The seed, hash and working buffers hold 32 bytes.
  if (md_len > kMaxDigest) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonInvalidParameters);
    return 0;
  }
  // A given seed must fill the digest; a shorter one fails without an error.
  if (seed != nullptr && seed_len < md_len) return 0;
  ScopedBnCtx ctx;
  Params params;
  if (ctx.get() == nullptr || !generate(&params, bits, md, seed, cb, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return 0;
  }
  // The new parameters replace the key's only now, so a failed or stopped run leaves it
  // as it was.
  DSA_set0_pqg(dsa, params.p.release(), params.q.release(), params.g.release());
  if (out_counter != nullptr) *out_counter = params.counter;
  if (out_h != nullptr) *out_h = params.h;
  return 1;
}

int DSA_generate_key(DSA* dsa) {
  if (!dsa_check_key(dsa)) return 0;
  ScopedBnCtx ctx;
  UniqueBignum priv(BN_new()), pub(BN_new());
  // The private value is drawn from 1 to q - 1 and the public one is g^priv mod p. The exponent is
  // secret, hence the constant-time routine, and the context for p must be set up before it.
  if (ctx.get() == nullptr || priv == nullptr || pub == nullptr ||
      !BN_rand_range_ex(priv.get(), 1, dsa->q) ||
      !BN_MONT_CTX_set_locked(&dsa->method_mont_p, &dsa->method_mont_lock, dsa->p, ctx.get()) ||
      !BN_mod_exp_mont_consttime(pub.get(), dsa->g, priv.get(), dsa->p, ctx.get(),
                                 dsa->method_mont_p)) {
    return 0;
  }
  // Stored only when both were made: a failure leaves the key's pair as it was.
  DSA_set0_key(dsa, pub.release(), priv.release());
  return 1;
}

// ---- Signatures ---------------------------------------------------------------------------

DSA_SIG* DSA_SIG_new() { return static_cast<DSA_SIG*>(OPENSSL_zalloc(sizeof(DSA_SIG))); }

void DSA_SIG_free(DSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

// Upper bound on the DER signature length, taken from q alone because r and s are below q. For a
// 160-bit q, b = 20; an INTEGER takes at most 1 + 1 + 21 = 23 bytes, one of them a leading zero
// for the sign, and the SEQUENCE 1 + 1 + 46 = 48.
int DSA_size(const DSA* dsa) {
  if (dsa->q == nullptr) return 0;
  auto der_len = [](size_t x) -> size_t {
    size_t bytes = 0;
    for (size_t v = x; v != 0; v >>= 8) bytes++;
    return x < 128 ? 1 : 1 + bytes;
  };
  const size_t b = (BN_num_bytes)(dsa->q);
  const size_t integer = 1 + der_len(b + 1) + b + 1;
  const size_t sequence = 1 + der_len(2 * integer) + 2 * integer;
  return sequence > 0x7fffffff ? 0 : static_cast<int>(sequence);
}

namespace {

struct SigFree {
  void operator()(DSA_SIG* sig) const { DSA_SIG_free(sig); }
};

// r and s of one attempt with a fresh k (r or s may come out 0).
bool sign_once(const uint8_t* digest, size_t digest_len, const DSA* dsa, BIGNUM* r, BIGNUM* s,
               BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  BIGNUM *k = BN_CTX_get(ctx), *kinv = BN_CTX_get(ctx), *m = BN_CTX_get(ctx), *xr = BN_CTX_get(ctx);
  DSA* mutable_dsa = const_cast<DSA*>(dsa);  // only the lazily built contexts change
  // k must stay secret, because with it s gives away the private key; so g^k is computed in
  // constant time. r is (g^k mod p) mod q. Each context is set before the call that uses it.
  if (xr == nullptr || !BN_rand_range_ex(k, 1, dsa->q) ||
      !BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_p, &mutable_dsa->method_mont_lock, dsa->p,
                              ctx) ||
      !BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_q, &mutable_dsa->method_mont_lock, dsa->q,
                              ctx) ||
      !BN_mod_exp_mont_consttime(r, dsa->g, k, dsa->p, ctx, dsa->method_mont_p) ||
      !BN_div(nullptr, r, r, dsa->q, ctx) ||
      !bn_mod_inverse_prime(kinv, k, dsa->q, ctx, dsa->method_mont_q)) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return false;
  }
  // m: the digest at q's width, reduced once (it is below 2^bits(q) < 2q).
  const size_t q_words = static_cast<size_t>(dsa->q->width);
  // The reduction below works on equal word counts, so m is widened to q's. xr only lends scratch
  // space here and gets its real value later.
  if (BN_bin2bn(digest, digest_len, m) == nullptr || !bn_resize_words(m, q_words) ||
      !bn_wexpand(xr, q_words)) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return false;
  }
  // Subtracts q if m is not below it: with q = 11, m = 13 becomes 2. The modular addition that
  // follows expects both inputs below q.
  bn_reduce_once_in_place(m->d, 0, dsa->q->d, xr->d, q_words);
  // s = (x·r + m)·k⁻¹ mod q, with Montgomery products: x·R·r·R⁻¹ = x·r, then the sum
  // times k⁻¹ (in Montgomery form, kinv·R) gives s.
  const BN_MONT_CTX* mont_q = dsa->method_mont_q;
  if (!BN_to_montgomery(xr, dsa->priv_key, mont_q, ctx) ||
      !BN_mod_mul_montgomery(xr, xr, r, mont_q, ctx) ||
      !bn_mod_add_consttime(s, xr, m, dsa->q, ctx) || !BN_to_montgomery(kinv, kinv, mont_q, ctx) ||
      !BN_mod_mul_montgomery(s, s, kinv, mont_q, ctx)) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return false;
  }
  return true;
}

}  // namespace

DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa) {
  if (!dsa_check_key(dsa)) return nullptr;
  // dsa_check_key passes a key without a private value, so that is tested here.
  if (dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonMissingParameters);
    return nullptr;
  }
  ScopedBnCtx ctx;
  std::unique_ptr<DSA_SIG, SigFree> sig(DSA_SIG_new());
  if (ctx.get() == nullptr || sig == nullptr || (sig->r = BN_new()) == nullptr ||
      (sig->s = BN_new()) == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return nullptr;
  }
  const size_t q_bytes = (BN_num_bytes)(dsa->q);
  // Keeps the leftmost bytes: with a 160-bit q, a 32-byte digest is cut to its first 20. sign_once
  // relies on this for its bound on m.
  if (digest_len > q_bytes) digest_len = q_bytes;
  // Verification refuses a zero r or s, so the attempt is repeated with a new k. The limit keeps
  // the loop finite.
  for (int attempt = 0; attempt < 33; attempt++) {
    if (!sign_once(digest, digest_len, dsa, sig->r, sig->s, ctx.get())) {
      OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
      return nullptr;
    }
    // A signature is public: from here on r and s may be branched on.
    TAZULC_DECLASSIFY(sig->r->d, static_cast<size_t>(sig->r->width) * sizeof(BN_ULONG));
    TAZULC_DECLASSIFY(sig->s->d, static_cast<size_t>(sig->s->width) * sizeof(BN_ULONG));
    if (!BN_is_zero(sig->r) && !BN_is_zero(sig->s)) {
      bn_set_minimal_width(sig->r);
      bn_set_minimal_width(sig->s);
      return sig.release();
    }
  }
  OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonTooManyIterations);
  OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
  return nullptr;
}

// The return value says whether the check could be carried out, and out_valid holds the verdict; a
// return of 1 alone does not mean the signature is good.
int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len,
                           const DSA_SIG* sig, const DSA* dsa) {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) return 0;
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonMissingParameters);
    return 0;
  }
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return 0;
  }
  auto in_range = [dsa](const BIGNUM* v) {
    return v != nullptr && !BN_is_zero(v) && !BN_is_negative(v) && BN_ucmp(v, dsa->q) < 0;
  };
  // A null, zero, negative or too large value is an invalid signature, not a failure, so this
  // returns 1 with out_valid still 0.
  if (!in_range(sig->r) || !in_range(sig->s)) return 1;
  BnCtxFrame frame(ctx.get());
  BIGNUM *w = BN_CTX_get(ctx.get()), *u1 = BN_CTX_get(ctx.get()), *u2 = BN_CTX_get(ctx.get()),
         *t1 = BN_CTX_get(ctx.get());
  const size_t q_bytes = BN_num_bits(dsa->q) / 8;
  if (digest_len > q_bytes) digest_len = q_bytes;
  DSA* mutable_dsa = const_cast<DSA*>(dsa);  // only the lazily built context changes
  // With w = s⁻¹ mod q, u1 = digest * w and u2 = r * w, this computes (g^u1 * pub_key^u2 mod p)
  // mod q, which equals r for a genuine signature. The inputs are public, so no constant-time
  // routines are needed. u1 is reused for the result.
  if (t1 == nullptr || BN_mod_inverse(w, sig->s, dsa->q, ctx.get()) == nullptr ||
      BN_bin2bn(digest, digest_len, u1) == nullptr || !BN_mod_mul(u1, u1, w, dsa->q, ctx.get()) ||
      !BN_mod_mul(u2, sig->r, w, dsa->q, ctx.get()) ||
      !BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_p, &mutable_dsa->method_mont_lock, dsa->p,
                              ctx.get()) ||
      !BN_mod_exp2_mont(t1, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx.get(), dsa->method_mont_p) ||
      !BN_div(nullptr, u1, t1, dsa->q, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonBnLib);
    return 0;
  }
  *out_valid = BN_ucmp(u1, sig->r) == 0;
  return 1;
}

int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa) {
  int valid = 0;
  // Folds both results into one: 1 valid, 0 invalid, -1 not checked. Callers must compare with 1,
  // since -1 also counts as true.
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) return -1;
  return valid;
}

}  // namespace tazu_lc
