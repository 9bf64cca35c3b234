// The RSA key object, its checks, the blinding record, and PKCS#1 v1.5 and PSS signing
// and verification.

#include <initializer_list>
#include <utility>

#include "crypto/fipsmodule/rsa/internal.h"
#include "tazu_lc/evp.h"

namespace tazu_lc {

namespace {

// Keys are built with a reference count and an operation table whose non-null callbacks replace
// the built-in steps. The setters fill in components and drop values derived from the old ones.
// The checks first classify a key by which components it has, then test the arithmetic between
// them. Signing builds a prefixed or padded message and hands it to a raw private operation;
// verification recovers that message from the signature and compares or decodes it. The blinding
// record multiplies an input by r^e before a private operation and takes r out afterwards, so
// convert has to precede invert.
RSA_OP_TABLE g_default_method;
CRYPTO_ONCE_FLAG g_default_method_once = TAZULC_ONCE_INIT;
void init_default_method() { OPENSSL_memset(&g_default_method, 0, sizeof(g_default_method)); }

}  // namespace

// The table is zeroed exactly once, even when several threads ask for it first. All its callbacks
// are null and its flags are 0, so a key that uses it takes the built-in path wherever the code
// tests a callback.
const RSA_OP_TABLE* RSA_get_default_method() {
  CRYPTO_once(&g_default_method_once, init_default_method);
  return &g_default_method;
}

RSA* RSA_new() { return RSA_new_method(nullptr); }

// The returned key holds one reference, owned by the caller, and has no components yet. Returns
// null when allocation or the method's init callback fails.
RSA* RSA_new_method(const ENGINE* engine) {
  RSA* rsa = static_cast<RSA*>(OPENSSL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) return nullptr;
  if (engine != nullptr) rsa->method = static_cast<const RSA_OP_TABLE*>(ENGINE_get_RSA(engine));
  // Covers both a null engine, where zalloc left method null, and an engine that supplies no RSA
  // table. From here on method is non-null, which RSA_free and RSA_size rely on when they read it
  // without a test.
  if (rsa->method == nullptr) rsa->method = RSA_get_default_method();
  rsa->refcount = 1;
  // The flags are copied, so the key's own flags can differ later from those of its table.
  // RSA_flags reads this copy, while RSA_is_opaque reads the table.
  rsa->flags = rsa->method->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  // init runs last, when the lock and ex_data are ready for it to use. On failure the setup is
  // undone by hand and not through RSA_free, so finish isn't called for a key whose init didn't
  // succeed.
  if (rsa->method->init != nullptr && !rsa->method->init(rsa)) {
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    OPENSSL_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_up_ref(RSA* rsa) {
  CRYPTO_refcount_inc(&rsa->refcount);
  return 1;
}

// Drops what was derived from the components: Montgomery contexts, fixed copies and blindings. The
// pointers are nulled and the count zeroed so that a second call, or a later rebuild, finds an
// empty state and no dangling pointer. It takes no lock, so the caller must make sure no other
// thread is using the key.
void rsa_invalidate_key(RSA* rsa) {
  rsa->frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  rsa->mont_n = nullptr;
  BN_MONT_CTX_free(rsa->mont_p);
  rsa->mont_p = nullptr;
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_q = nullptr;
  BN_free(rsa->d_fixed_copy);
  rsa->d_fixed_copy = nullptr;
  BN_free(rsa->dmp1_fixed_copy);
  rsa->dmp1_fixed_copy = nullptr;
  BN_free(rsa->dmq1_fixed_copy);
  rsa->dmq1_fixed_copy = nullptr;
  BN_free(rsa->iqmp_mont_p);
  rsa->iqmp_mont_p = nullptr;
  // The records have to be freed before the array that points to them, and num_blindings must
  // still hold the old count here.
  for (size_t i = 0; i < rsa->num_blindings; i++) BN_BLINDING_free(rsa->blindings[i]);
  OPENSSL_free(rsa->blindings);
  rsa->blindings = nullptr;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = nullptr;
  rsa->num_blindings = 0;
}

// Gives up one reference; only the call that brings the count to zero destroys the key. Null is
// accepted.
void RSA_free(RSA* rsa) {
  if (rsa == nullptr) return;
  if (!CRYPTO_refcount_dec_and_test_zero(&rsa->refcount)) return;
  // finish runs while the components are still present, so the method can read them during its own
  // cleanup.
  if (rsa->method->finish != nullptr) rsa->method->finish(rsa);
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  BN_free(rsa->n);
  BN_free(rsa->e);
  BN_free(rsa->d);
  BN_free(rsa->p);
  BN_free(rsa->q);
  BN_free(rsa->dmp1);
  BN_free(rsa->dmq1);
  BN_free(rsa->iqmp);
  RSASSA_PSS_PARAMS_free(rsa->pss_params);
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  OPENSSL_free(rsa);
}

unsigned RSA_bits(const RSA* rsa) { return BN_num_bits(rsa->n); }

// Length in bytes of the modulus, and so of a signature and of the buffers used below. A method
// may supply it, which serves keys whose n isn't held in this object.
unsigned RSA_size(const RSA* rsa) {
  if (rsa->method->size != nullptr) {
    const size_t size = rsa->method->size(rsa);
    TAZULC_ASSERT(size < 0xffffffffu);
    return static_cast<unsigned>(size);
  }
  // The parentheses keep a function-like macro of this name from being expanded, so the real
  // function is called.
  return (BN_num_bytes)(rsa->n);
}

int RSA_is_opaque(const RSA* rsa) {
  return rsa->method != nullptr && (rsa->method->flags & kRsaFlagOpaque);
}

// ---- Components ---------------------------------------------------------------------------

const BIGNUM* RSA_get0_n(const RSA* rsa) { return rsa->n; }
// Like its neighbours, this lends the key's own pointer: null if the component is absent, not to
// be freed by the caller, and not to be used once a setter has replaced the component or the key
// is gone.
const BIGNUM* RSA_get0_e(const RSA* rsa) { return rsa->e; }
const BIGNUM* RSA_get0_d(const RSA* rsa) { return rsa->d; }
const BIGNUM* RSA_get0_p(const RSA* rsa) { return rsa->p; }
const BIGNUM* RSA_get0_q(const RSA* rsa) { return rsa->q; }
const BIGNUM* RSA_get0_dmp1(const RSA* rsa) { return rsa->dmp1; }
const BIGNUM* RSA_get0_dmq1(const RSA* rsa) { return rsa->dmq1; }
const BIGNUM* RSA_get0_iqmp(const RSA* rsa) { return rsa->iqmp; }

// Any out pointer may be null to skip that value. The results are borrowed, as with the single
// getters.
void RSA_get0_key(const RSA* rsa, const BIGNUM** out_n, const BIGNUM** out_e,
                  const BIGNUM** out_d) {
  if (out_n != nullptr) *out_n = rsa->n;
  if (out_e != nullptr) *out_e = rsa->e;
  if (out_d != nullptr) *out_d = rsa->d;
}

void RSA_get0_factors(const RSA* rsa, const BIGNUM** out_p, const BIGNUM** out_q) {
  if (out_p != nullptr) *out_p = rsa->p;
  if (out_q != nullptr) *out_q = rsa->q;
}

void RSA_get0_crt_params(const RSA* rsa, const BIGNUM** out_dmp1, const BIGNUM** out_dmq1,
                         const BIGNUM** out_iqmp) {
  if (out_dmp1 != nullptr) *out_dmp1 = rsa->dmp1;
  if (out_dmq1 != nullptr) *out_dmq1 = rsa->dmq1;
  if (out_iqmp != nullptr) *out_iqmp = rsa->iqmp;
}

const RSASSA_PSS_PARAMS* RSA_get0_pss_params(const RSA* rsa) { return rsa->pss_params; }
int RSA_flags(const RSA* rsa) { return rsa->flags; }
// One shared bit is enough: with key flags 6, asking for 2 or for 3 gives 1, and asking for 1
// gives 0.
int RSA_test_flags(const RSA* rsa, int flags) { return (rsa->flags & flags) != 0; }
const RSA_OP_TABLE* RSA_get_method(const RSA* rsa) { return rsa->method; }

namespace {

// Installs the non-null values into their slots, replacing what the slots held; refuses
// (taking nothing over) when a slot would stay empty.
int set0_components(RSA* rsa, std::initializer_list<std::pair<BIGNUM**, BIGNUM*>> slots) {
  // All slots are tested before any is written, so a refusal leaves the key unchanged and the
  // caller still owns the values it passed.
  for (const auto& [slot, value] : slots) {
    if (*slot == nullptr && value == nullptr) return 0;
  }
  for (const auto& [slot, value] : slots) {
    if (value != nullptr) bn_set_minimal_width(value);
    bn_set0(slot, value);
  }
  // The cached contexts, copies and blindings belong to the old components; left in place, they
  // would be used with the new ones.
  rsa_invalidate_key(rsa);
  return 1;
}

}  // namespace

// On success the key owns the non-null arguments. A null n or e is accepted only if the key
// already has that component.
int RSA_set0_key(RSA* rsa, BIGNUM* n, BIGNUM* e, BIGNUM* d) {
  if (!set0_components(rsa, {{&rsa->n, n}, {&rsa->e, e}})) return 0;
  // d goes in separately because it may be missing, as in a public key. This second call can't be
  // refused, since d is non-null here, so the function never fails after having taken n and e.
  return d == nullptr || set0_components(rsa, {{&rsa->d, d}});
}

// A null argument keeps the factor already stored. Agreement with n is not tested here;
// RSA_check_key does that.
int RSA_set0_factors(RSA* rsa, BIGNUM* p, BIGNUM* q) {
  return set0_components(rsa, {{&rsa->p, p}, {&rsa->q, q}});
}

int RSA_set0_crt_params(RSA* rsa, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp) {
  return set0_components(rsa, {{&rsa->dmp1, dmp1}, {&rsa->dmq1, dmq1}, {&rsa->iqmp, iqmp}});
}

// ---- Checks -------------------------------------------------------------------------------

RsaKeyKind determine_key_type_for_checking(const RSA* key) {
  if (key->n == nullptr) return kRsaKeyInvalid;
  const bool e = key->e != nullptr, d = key->d != nullptr, p = key->p != nullptr,
             q = key->q != nullptr, dmp1 = key->dmp1 != nullptr, dmq1 = key->dmq1 != nullptr,
             iqmp = key->iqmp != nullptr;
  const bool no_crt = !dmp1 && !dmq1 && !iqmp;
  if (e && !d && !p && !q && no_crt) return kRsaKeyPublic;
  if (e && d && !p && !q && no_crt) return kRsaKeyPrivateWithoutPrimes;
  if (e && d && p && q && no_crt) return kRsaKeyPrivateWithPrimes;
  if (e && d && p && q && dmp1 && dmq1 && iqmp) return kRsaKeyPrivateCrt;
  if (!e && d && !p && !q && no_crt) return kRsaKeyPrivateWithoutExponent;
  return kRsaKeyInvalid;
}

// Checks n and e only. Zero, even or negative values are refused, as is e = 1, which would leave a
// message unchanged by the public operation; the smallest e that passes is 3.
int is_public_component_of_rsa_key_good(const RSA* key) {
  if (key->n == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  // The size limit comes first, so that oversized moduli are turned away before further work is
  // done on them.
  if (BN_num_bits(key->n) > kRsaMaxModulusBits) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonModulusTooLarge);
    return 0;
  }
  if (BN_is_zero(key->n) || !BN_is_odd(key->n) || BN_is_negative(key->n)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    return 0;
  }
  if (key->e == nullptr) {
    // A missing e passes only if the key's flag allows it. A key classed as private without
    // exponent therefore needs this flag as well to pass RSA_check_key.
    if (key->flags & kRsaFlagNoPublicExponent) return 1;
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  if (BN_is_zero(key->e) || !BN_is_odd(key->e) || BN_is_negative(key->e) ||
      BN_num_bits(key->e) <= 1) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEValue);
    return 0;
  }
  // With the flag set, e may have any size below n. Without it e is limited to 33 bits; the common
  // 65537 has 17.
  if (key->flags & kRsaFlagLargePublicExponent) {
    if (bn_cmp_words_consttime(key->n->d, static_cast<size_t>(key->n->width), key->e->d,
                               static_cast<size_t>(key->e->width)) <= 0) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEValue);
      return 0;
    }
  } else if (BN_num_bits(key->e) >= 34) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEValue);
    return 0;
  }
  return 1;
}

// Returns 1 for a consistent key. For example, n = 33, p = 11, q = 3, e = 3, d = 7, dmp1 = 7, dmq1
// = 1, iqmp = 4 satisfies the equations tested below.
int RSA_check_key(const RSA* key) {
  const RsaKeyKind kind = determine_key_type_for_checking(key);
  if (kind == kRsaKeyInvalid) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(key)) return 0;
  // Without the primes there is nothing to test d against, so for these kinds the result speaks
  // for n and e alone.
  if (kind == kRsaKeyPublic || kind == kRsaKeyPrivateWithoutPrimes ||
      kind == kRsaKeyPrivateWithoutExponent) {
    return 1;
  }
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  BnCtxFrame frame(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  BIGNUM* de = BN_CTX_get(ctx.get());
  BIGNUM* pm1 = BN_CTX_get(ctx.get());
  BIGNUM* qm1 = BN_CTX_get(ctx.get());
  BIGNUM* dmp1 = BN_CTX_get(ctx.get());
  BIGNUM* dmq1 = BN_CTX_get(ctx.get());
  // Testing the last result is enough: once BN_CTX_get fails, later calls in the same frame fail
  // too.
  if (dmq1 == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  // Together with n = p·q, this rules out a factor of 1, since the other factor would then equal
  // n.
  if (BN_is_negative(key->p) || BN_cmp(key->p, key->n) >= 0 || BN_is_negative(key->q) ||
      BN_cmp(key->q, key->n) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    return 0;
  }
  // n = p·q.
  if (!bn_mul_consttime(tmp, key->p, key->q, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  // n is odd and non-zero by now, so a match also proves p and q odd and non-zero. The subtraction
  // of 1 below can't underflow, and neither divisor is zero.
  if (BN_cmp(tmp, key->n) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonNNotEqualPQ);
    return 0;
  }
  // d·e ≡ 1 (mod p - 1) and (mod q - 1); the divisor sizes are public.
  if (!bn_usub_consttime(pm1, key->p, BN_value_one()) ||
      !bn_usub_consttime(qm1, key->q, BN_value_one())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  const unsigned pm1_bits = BN_num_bits(pm1);
  const unsigned qm1_bits = BN_num_bits(qm1);
  // The order matters: the first division reads the full product d·e, and the second overwrites it
  // with its own remainder. In the example d·e = 21, which leaves 1 both modulo 10 and modulo 2.
  if (!bn_mul_consttime(de, key->d, key->e, ctx.get()) ||
      !bn_div_consttime(nullptr, tmp, de, pm1, pm1_bits, ctx.get()) ||
      !bn_div_consttime(nullptr, de, de, qm1, qm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  if (!BN_is_one(tmp) || !BN_is_one(de)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDENotCongruentTo1);
    return 0;
  }
  if (kind == kRsaKeyPrivateWithPrimes) return 1;
  // dmp1, dmq1 and iqmp.
  if (!bn_div_consttime(nullptr, dmp1, key->d, pm1, pm1_bits, ctx.get()) ||
      !bn_div_consttime(nullptr, dmq1, key->d, qm1, qm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  if (BN_cmp(dmp1, key->dmp1) != 0 || BN_cmp(dmq1, key->dmq1) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonCrtValuesIncorrect);
    return 0;
  }
  // The product test below can't see this: with p = 11 and q = 3, both 4 and 15 give remainder 1,
  // and only 4 is the reduced inverse.
  if (BN_cmp(key->iqmp, key->p) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonCrtValuesIncorrect);
    return 0;
  }
  // pm1_bits also serves for p itself: p is odd, so subtracting 1 clears just the lowest bit and
  // keeps the length. 11 and 10 both have 4 bits.
  if (!bn_mul_consttime(tmp, key->q, key->iqmp, ctx.get()) ||
      !bn_div_consttime(nullptr, tmp, tmp, key->p, pm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBnLib);
    return 0;
  }
  if (!BN_is_one(tmp)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonCrtValuesIncorrect);
    return 0;
  }
  return 1;
}

namespace {

// The product of the first 132 odd primes (3 to 751), a 1,037-bit number in 17 words.
BIGNUM g_small_factors;
// Guards the one-time build of the product, after which the words are only read.
CRYPTO_ONCE_FLAG g_small_factors_once = TAZULC_ONCE_INIT;
BN_ULONG g_small_factors_words[17];

// Finds the primes by trial division and multiplies them into the array in place: 3, 15, 105, then
// 9 is skipped because 3 divides it, and so on.
void init_small_factors() {
  OPENSSL_memset(g_small_factors_words, 0, sizeof(g_small_factors_words));
  g_small_factors_words[0] = 1;
  size_t width = 1;
  for (BN_ULONG p = 3; p <= 751; p += 2) {
    bool prime = true;
    for (BN_ULONG f = 3; f * f <= p; f += 2) {
      if (p % f == 0) {
        prime = false;
        break;
      }
    }
    if (!prime) continue;
    const BN_ULONG carry = bn_mul_words(g_small_factors_words, g_small_factors_words, width, p);
    // The number grows by a word only when a multiplication carries out of the top one. 1,037 bits
    // don't fit 16 words of 64 bits, which hold 1,024, so the final width is 17.
    if (carry != 0) g_small_factors_words[width++] = carry;
  }
  TAZULC_ASSERT(width == 17);
  // The BIGNUM borrows the static array, and the flag marks its words as not to be freed or
  // resized.
  g_small_factors.d = g_small_factors_words;
  g_small_factors.width = 17;
  g_small_factors.dmax = 17;
  g_small_factors.neg = 0;
  g_small_factors.flags = kBnFlagStaticWords;
}

}  // namespace

// Adds stricter tests to RSA_check_key: a range for e, a screening of n, and, for keys with d, a
// trial signature. A key without e is refused, because both e and verification are needed.
int RSA_check_fips(RSA* key) {
  const RsaKeyKind kind = determine_key_type_for_checking(key);
  if (kind == kRsaKeyPrivateWithoutExponent || kind == kRsaKeyInvalid) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    return 0;
  }
  if (!RSA_check_key(key)) return 0;
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return 0;
  CRYPTO_once(&g_small_factors_once, init_small_factors);
  BIGNUM small_gcd;
  BN_init(&small_gcd);
  int primality_result = -1;
  const unsigned e_bits = BN_num_bits(key->e);
  // The && chain stops at the first failure. e needs 17 to 256 bits, so 65537 is the smallest odd
  // value that passes. The gcd must be 1, meaning n has no prime factor up to 751. Miller-Rabin
  // must then find n composite but not a power of a prime, as a product of two distinct primes is.
  const bool ok =
      e_bits >= 17 && e_bits <= 256 && BN_is_odd(key->n) && !BN_is_zero(key->n) &&
      BN_is_odd(key->e) && !BN_is_zero(key->e) &&
      BN_gcd(&small_gcd, key->n, &g_small_factors, ctx.get()) && BN_is_one(&small_gcd) &&
      BN_enhanced_miller_rabin_primality_test(&primality_result, key->n, 0, ctx.get(), nullptr) &&
      primality_result == kBnNonPrimePowerComposite;
  // The struct is on the stack; this releases the words that BN_gcd may have given it, on success
  // and failure alike.
  BN_free(&small_gcd);
  if (!ok) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPublicKeyValidationFailed);
    return 0;
  }
  // A public key can't sign, so the pairwise test applies only to the private kinds.
  if (kind == kRsaKeyPublic) return 1;
  if (!rsa_key_fips_pairwise_consistency_test_signing(key)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPublicKeyValidationFailed);
    return 0;
  }
  return 1;
}

// One SHA-256 PKCS#1 v1.5 signature made and verified with the key through the public-key
// envelope. The envelope takes a reference of its own, so the caller's key survives it.
int rsa_key_fips_pairwise_consistency_test_signing(RSA* key) {
  static const uint8_t kMessage[1] = {0x2a};
  EVP_PKEY* evp = EVP_PKEY_new();
  if (evp == nullptr || !EVP_PKEY_assign_RSA(evp, key)) {
    EVP_PKEY_free(evp);
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  // The envelope took over the pointer without counting it, and EVP_PKEY_free below drops one
  // reference. This one balances that, and it is taken only after the assignment succeeded, so the
  // error path has nothing to undo.
  RSA_up_ref(key);
  int sign_failed = 0;
  const int ok = evp_pkey_pairwise_sign_verify(evp, kMessage, sizeof(kMessage), &sign_failed);
  if (sign_failed) OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
  EVP_PKEY_free(evp);
  return ok;
}

// ---- Blinding -----------------------------------------------------------------------------

BN_BLINDING* BN_BLINDING_new() {
  BN_BLINDING* b = static_cast<BN_BLINDING*>(OPENSSL_zalloc(sizeof(BN_BLINDING)));
  if (b == nullptr) return nullptr;
  b->factor = BN_new();
  b->factor_inverse = BN_new();
  if (b->factor == nullptr || b->factor_inverse == nullptr) {
    BN_BLINDING_free(b);
    return nullptr;
  }
  b->counter = 31;  // the first use draws a factor
  return b;
}

void BN_BLINDING_free(BN_BLINDING* b) {
  if (b == nullptr) return;
  BN_free(b->factor);
  BN_free(b->factor_inverse);
  OPENSSL_free(b);
}

// At 31 the next convert counts to 32 and draws a fresh factor instead of squaring the present
// one.
void BN_BLINDING_invalidate(BN_BLINDING* b) { b->counter = 31; }

namespace {

int bn_blinding_create_param(BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont,
                             BN_CTX* ctx) {
  static const uint8_t kDefaultAdditionalData[32] = {0};
  // r uniform in [1, N): factor_inverse = r^-1 (Montgomery form), factor = r^e (Montgomery
  // form). The inversion sees r·R^-1, itself blinded inside BN_mod_inverse_blinded.
  const size_t width = static_cast<size_t>(mont->N.width);
  if (!bn_wexpand(b->factor, width) ||
      !bn_rand_range_words(b->factor->d, 1, mont->N.d, width, kDefaultAdditionalData)) {
    return 0;
  }
  b->factor->width = mont->N.width;
  b->factor->neg = 0;
  int no_inverse;
  // With R the Montgomery constant, from_montgomery turns r into r·R^-1, whose inverse is r^-1·R,
  // already the Montgomery form wanted. The inverse must be taken first, because the next step
  // overwrites r in factor with r^e.
  return BN_from_montgomery(b->factor_inverse, b->factor, mont, ctx) &&
         BN_mod_inverse_blinded(b->factor_inverse, &no_inverse, b->factor_inverse, mont, ctx) &&
         BN_mod_exp_mont(b->factor, b->factor, e, &mont->N, ctx, mont) &&
         BN_to_montgomery(b->factor, b->factor, mont, ctx);
}

}  // namespace

// Replaces n by n·r^e mod N. Raising that to d gives n^d·r, and BN_BLINDING_invert then removes r.
// The same record must be used for both calls, with no other convert in between, since each
// convert changes the pair.
int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont,
                        BN_CTX* ctx) {
  // One drawn r serves 32 conversions: the first at counter 0, then 31 more with the counter at 1
  // to 31. The next call reaches 32 and draws again.
  if (++b->counter == 32) {
    if (!bn_blinding_create_param(b, e, mont, ctx)) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
      b->counter = 31;
      return 0;
    }
    // Otherwise both numbers are squared. (r^e)^2 = (r^2)^e and (r^-1)^2 = (r^2)^-1, so the pair
    // still matches, now for r^2, at the cost of two multiplications.
    b->counter = 0;
  } else if (!BN_mod_mul_montgomery(b->factor, b->factor, b->factor, mont, ctx) ||
             !BN_mod_mul_montgomery(b->factor_inverse, b->factor_inverse, b->factor_inverse, mont,
                                    ctx)) {
    // One of the pair may be squared and the other not, so the next call is made to draw a new
    // pair.
    b->counter = 31;
    return 0;
  }
  // n is in ordinary form and factor in Montgomery form, so the extra R cancels and the product
  // comes out in ordinary form.
  return BN_mod_mul_montgomery(n, n, b->factor, mont, ctx);
}

int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(n, n, b->factor_inverse, mont, ctx);
}

// ---- PKCS#1 v1.5 signatures -----------------------------------------------------------------

namespace {

// One row for each supported hash: the digest length it demands and the bytes placed before the
// digest. len says how many of the 19 bytes are in use.
struct Pkcs1SigPrefix {
  int nid;
  uint8_t hash_len;
  uint8_t len;
  uint8_t bytes[19];
};

// Searches stop at the row whose nid is 0, so that row must stay last.
const Pkcs1SigPrefix kPKCS1SigPrefixes[] = {
    {kNidMd5,
     16,
     18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {kNidSha1,
     20,
     15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {kNidSha224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
      0x05, 0x00, 0x04, 0x1c}},
    {kNidSha256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {kNidSha384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30}},
    {kNidSha512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
    {kNidSha512_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05,
      0x05, 0x00, 0x04, 0x1c}},
    {kNidSha512_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06,
      0x05, 0x00, 0x04, 0x20}},
    {kNidSha3_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07,
      0x05, 0x00, 0x04, 0x1c}},
    {kNidSha3_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08,
      0x05, 0x00, 0x04, 0x20}},
    {kNidSha3_384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09,
      0x05, 0x00, 0x04, 0x30}},
    {kNidSha3_512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a,
      0x05, 0x00, 0x04, 0x40}},
    {0, 0, 0, {0}},
};

// An MD5 digest of 16 bytes followed by a SHA-1 digest of 20.
constexpr size_t kSslSigLength = 36;

}  // namespace

// Accepts a digest only at the exact length of its hash. A wrong length and an unknown hash are
// reported as different errors.
int rsa_check_digest_size(int hash_nid, size_t digest_len) {
  if (hash_nid == kNidMd5Sha1) {
    if (digest_len != kSslSigLength) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidMessageLength);
      return 0;
    }
    return 1;
  }
  for (const Pkcs1SigPrefix* sig = kPKCS1SigPrefixes; sig->nid != 0; sig++) {
    if (sig->nid == hash_nid) {
      if (digest_len != sig->hash_len) {
        OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidMessageLength);
        return 0;
      }
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownAlgorithmType);
  return 0;
}

// On success *is_alloced tells who owns *out_msg: 0 means it is the caller's own digest, which
// must outlive its use and not be written through; 1 means a new buffer to be released with
// OPENSSL_free. On failure the outputs are left untouched.
int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid,
                         const uint8_t* digest, size_t digest_len) {
  if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
  if (hash_nid == kNidMd5Sha1) {
    // The combined digest of TLS 1.0 and 1.1 is signed bare.
    *out_msg = const_cast<uint8_t*>(digest);
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  for (const Pkcs1SigPrefix* sig = kPKCS1SigPrefixes; sig->nid != 0; sig++) {
    if (sig->nid != hash_nid) continue;
    const size_t prefix_len = sig->len;
    // For SHA-256 this is 19 + 32 = 51 bytes; the padding up to the modulus size is added later,
    // by the raw signing step.
    const size_t signed_msg_len = prefix_len + digest_len;
    if (signed_msg_len < prefix_len) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonTooLong);
      return 0;
    }
    uint8_t* signed_msg = static_cast<uint8_t*>(OPENSSL_malloc(signed_msg_len));
    if (signed_msg == nullptr) return 0;
    OPENSSL_memcpy(signed_msg, sig->bytes, prefix_len);
    OPENSSL_memcpy(signed_msg + prefix_len, digest, digest_len);
    *out_msg = signed_msg;
    *out_msg_len = signed_msg_len;
    *is_alloced = 1;
    return 1;
  }
  OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnknownAlgorithmType);
  return 0;
}

int rsa_sign_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
                          unsigned* out_len, RSA* rsa) {
  // A sign callback gets the bare digest and the hash identifier, not the prefixed message, and it
  // takes over the rest of the job including *out_len.
  if (rsa->method->sign != nullptr) {
    if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
    TAZULC_ASSERT(digest_len <= kEvpMaxMdSize);
    return rsa->method->sign(hash_nid, digest, static_cast<unsigned>(digest_len), out, out_len,
                             rsa);
  }
  const unsigned rsa_size = RSA_size(rsa);
  uint8_t* signed_msg = nullptr;
  size_t signed_msg_len = 0;
  int signed_msg_is_alloced = 0;
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest,
                            digest_len)) {
    return 0;
  }
  size_t size_t_out_len = 0;
  int ok;
  if (rsa->method->sign_raw != nullptr) {
    const int r =
        rsa->method->sign_raw(static_cast<int>(rsa_size), signed_msg, out, rsa, kRsaPkcs1Padding);
    // The callback returns the number of bytes written, or a negative value on failure.
    ok = r >= 0;
    size_t_out_len = r >= 0 ? static_cast<size_t>(r) : 0;
  } else {
    ok = rsa_default_sign_raw(rsa, &size_t_out_len, out, rsa_size, signed_msg, signed_msg_len,
                              kRsaPkcs1Padding);
  }
  // *out_len is written only on success, after checking that the length fits an unsigned.
  if (ok) {
    if (size_t_out_len > 0xffffffffu) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonOverflow);
      ok = 0;
    } else {
      *out_len = static_cast<unsigned>(size_t_out_len);
    }
  }
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ok;
}

int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
             unsigned* out_len, RSA* rsa) {
  return rsa_sign_no_self_test(hash_nid, digest, digest_len, out, out_len, rsa);
}

// Recovers the message from the signature, builds the expected one from the digest, and requires
// the two to be equal in full. Building and comparing avoids parsing bytes that come from the
// signature.
int rsa_verify_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len,
                            const uint8_t* sig, size_t sig_len, RSA* rsa) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonValueMissing);
    return 0;
  }
  const size_t rsa_size = RSA_size(rsa);
  // Other hashes have their digest length checked when the expected message is built, after the
  // public operation; this one is settled before it.
  if (hash_nid == kNidMd5Sha1 && digest_len != kSslSigLength) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidMessageLength);
    return 0;
  }
  WipedBuffer buf(rsa_size);
  if (!buf.ok()) return 0;
  size_t len;
  if (!rsa_verify_raw_no_self_test(rsa, &len, buf.get(), rsa_size, sig, sig_len,
                                   kRsaPkcs1Padding)) {
    return 0;
  }
  uint8_t* signed_msg = nullptr;
  size_t signed_msg_len = 0;
  int signed_msg_is_alloced = 0;
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest,
                            digest_len)) {
    return 0;
  }
  int ok = 1;
  // Signatures and digests are public: a plain comparison.
  if (len != signed_msg_len) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadSignature);
    ok = 0;
  } else if (std::memcmp(buf.get(), signed_msg, len) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonMismatchedSignature);
    ok = 0;
  }
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ok;
}

int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
               size_t sig_len, RSA* rsa) {
  return rsa_verify_no_self_test(hash_nid, digest, digest_len, sig, sig_len, rsa);
}

// ---- PSS signatures -------------------------------------------------------------------------

int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                      const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                      const EVP_MD* mgf1_md, int salt_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidMessageLength);
    return 0;
  }
  const size_t padded_len = RSA_size(rsa);
  WipedBuffer padded(padded_len);
  if (!padded.ok() ||
      !RSA_padding_add_PKCS1_PSS_mgf1(rsa, padded.get(), digest, md, mgf1_md, salt_len)) {
    return 0;
  }
  // Unlike the v1.5 path, a failing callback here also sets *out_len to 0.
  if (rsa->method->sign_raw != nullptr) {
    const int r =
        rsa->method->sign_raw(static_cast<int>(max_out), padded.get(), out, rsa, kRsaNoPadding);
    *out_len = r >= 0 ? static_cast<size_t>(r) : 0;
    return r >= 0;
  }
  return rsa_default_sign_raw(rsa, out_len, out, max_out, padded.get(), padded_len, kRsaNoPadding);
}

// Applies the public operation without padding to get the encoded block, then leaves the decision
// to the PSS decoder, which checks it against the digest and salt_len.
int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                        const EVP_MD* mgf1_md, int salt_len, const uint8_t* sig, size_t sig_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidMessageLength);
    return 0;
  }
  const size_t em_len = RSA_size(rsa);
  WipedBuffer em(em_len);
  if (!em.ok()) return 0;
  size_t len;
  if (!rsa_verify_raw_no_self_test(rsa, &len, em.get(), em_len, sig, sig_len, kRsaNoPadding)) {
    return 0;
  }
  // The decoder gets no length for the block, so it must be filled to the full modulus size.
  if (len != em_len) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kErrReasonInternalError);
    return 0;
  }
  return RSA_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em.get(), salt_len);
}

}  // namespace tazu_lc
