// Arbitrary-precision integers, the scratch pool and Montgomery arithmetic.
//
// A BIGNUM's width (its word count) is public; its value may be secret. Functions whose
// names end in _consttime work in time that depends only on the widths of their
// operands (and public parameters such as a modulus' width) and keep results at a fixed
// width; the plain public-value functions (BN_add, BN_div, ...) trim results to the
// minimal width.
//
// Several names here are function-like macros in OpenSSL's headers; they are
// parenthesised in the declarations, and a file that includes both calls ours as
// `(tazu_lc::BN_num_bytes)(x)`.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bytestring.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

using BN_ULONG = uint64_t;

inline constexpr int kBnBits2 = 64;          // bits per word
inline constexpr int kBnBytes = 8;           // bytes per word
inline constexpr int kBnMaxWidth = 8388607;  // largest word count a number may grow to
inline constexpr int kBnMontgomeryMaxWords = 1024;

// BIGNUM::flags
inline constexpr int kBnFlagOnHeap = 1;       // the record itself came from BN_new
inline constexpr int kBnFlagStaticWords = 2;  // `d` is not owned: never freed, never grown

// Error reasons of the big-number library (library kErrLibBn).
inline constexpr int kBnReasonArg2LtArg3 = 100;
inline constexpr int kBnReasonBignumTooLong = 102;
inline constexpr int kBnReasonBitsTooSmall = 103;
inline constexpr int kBnReasonEvenModulus = 104;
inline constexpr int kBnReasonDivByZero = 105;
inline constexpr int kBnReasonExpandOnStatic = 106;
inline constexpr int kBnReasonInputNotReduced = 107;
inline constexpr int kBnReasonInvalidRange = 108;
inline constexpr int kBnReasonNegativeNumber = 109;
inline constexpr int kBnReasonNotASquare = 110;
inline constexpr int kBnReasonNoInverse = 112;
inline constexpr int kBnReasonPIsNotPrime = 114;
inline constexpr int kBnReasonTooManyIterations = 115;
inline constexpr int kBnReasonTooManyTemporaries = 116;
inline constexpr int kBnReasonBadEncoding = 117;
inline constexpr int kBnReasonEncodeError = 118;
inline constexpr int kBnReasonInvalidInput = 119;

struct BIGNUM {
  BN_ULONG* d;  // magnitude, least significant word first
  int width;    // words of `d` that make up the value
  int dmax;     // words allocated at `d`
  int neg;      // 1 when negative
  int flags;    // kBnFlag*
};

struct BN_CTX;

// n0[0] = -N^-1 mod 2^64; RR = R^2 mod N at N's width.
struct BN_MONT_CTX {
  BIGNUM RR;
  BIGNUM N;
  BN_ULONG n0[2];
};

// Progress reports of the prime, RSA, DH and DSA generators. type 1: the callback's
// result decides (0 stops the operation); type 2: the result is ignored; any other type
// fails every report.
struct BN_GENCB {
  uint8_t type;
  void* arg;
  union {
    int (*new_style)(int event, int n, BN_GENCB* cb);
    void (*old_style)(int event, int n, BN_GENCB* cb);
  } callback;
};

// ---- Life cycle -----------------------------------------------------------------------
BIGNUM* BN_new() TAZULC_EXPORT(BN_new);
void BN_init(BIGNUM* bn) TAZULC_EXPORT(BN_init);
void BN_free(BIGNUM* bn) TAZULC_EXPORT(BN_free);
void BN_clear_free(BIGNUM* bn) TAZULC_EXPORT(BN_clear_free);
BIGNUM* BN_dup(const BIGNUM* src) TAZULC_EXPORT(BN_dup);
BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src) TAZULC_EXPORT(BN_copy);
const BIGNUM* BN_value_one() TAZULC_EXPORT(BN_value_one);

// ---- Setting values and queries --------------------------------------------------------
void(BN_zero)(BIGNUM* bn) TAZULC_EXPORT(BN_zero);
int BN_set_word(BIGNUM* bn, BN_ULONG value) TAZULC_EXPORT(BN_set_word);
int(BN_one)(BIGNUM* bn) TAZULC_EXPORT(BN_one);
unsigned BN_num_bits(const BIGNUM* bn) TAZULC_EXPORT(BN_num_bits);
unsigned(BN_num_bytes)(const BIGNUM* bn) TAZULC_EXPORT(BN_num_bytes);
int BN_is_zero(const BIGNUM* bn) TAZULC_EXPORT(BN_is_zero);
int BN_is_one(const BIGNUM* bn) TAZULC_EXPORT(BN_is_one);
int BN_is_odd(const BIGNUM* bn) TAZULC_EXPORT(BN_is_odd);
int BN_is_negative(const BIGNUM* bn) TAZULC_EXPORT(BN_is_negative);
int BN_ucmp(const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_ucmp);
int BN_cmp(const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_cmp);
int BN_cmp_word(const BIGNUM* a, BN_ULONG b) TAZULC_EXPORT(BN_cmp_word);
int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_equal_consttime);

// ---- Scratch pool ---------------------------------------------------------------------
BN_CTX* BN_CTX_new() TAZULC_EXPORT(BN_CTX_new);
void BN_CTX_free(BN_CTX* ctx) TAZULC_EXPORT(BN_CTX_free);
void BN_CTX_start(BN_CTX* ctx) TAZULC_EXPORT(BN_CTX_start);
BIGNUM* BN_CTX_get(BN_CTX* ctx) TAZULC_EXPORT(BN_CTX_get);
void BN_CTX_end(BN_CTX* ctx) TAZULC_EXPORT(BN_CTX_end);

// ---- Addition and subtraction ---------------------------------------------------------
int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_add);
int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_sub);
int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_uadd);
int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(BN_usub);
int BN_add_word(BIGNUM* a, BN_ULONG w) TAZULC_EXPORT(BN_add_word);
int BN_sub_word(BIGNUM* a, BN_ULONG w) TAZULC_EXPORT(BN_sub_word);

// ---- Shifts and bits ------------------------------------------------------------------
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) TAZULC_EXPORT(BN_lshift);
int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) TAZULC_EXPORT(BN_rshift);
int BN_lshift1(BIGNUM* r, const BIGNUM* a) TAZULC_EXPORT(BN_lshift1);
int BN_rshift1(BIGNUM* r, const BIGNUM* a) TAZULC_EXPORT(BN_rshift1);
int BN_set_bit(BIGNUM* a, int n) TAZULC_EXPORT(BN_set_bit);
int BN_mask_bits(BIGNUM* a, int n) TAZULC_EXPORT(BN_mask_bits);
int BN_is_bit_set(const BIGNUM* a, int n) TAZULC_EXPORT(BN_is_bit_set);
int BN_count_low_zero_bits(const BIGNUM* a) TAZULC_EXPORT(BN_count_low_zero_bits);

// ---- Multiplication, division, modular arithmetic -------------------------------------
int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) TAZULC_EXPORT(BN_mul);
int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) TAZULC_EXPORT(BN_sqr);
int BN_mul_word(BIGNUM* a, BN_ULONG w) TAZULC_EXPORT(BN_mul_word);
int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* num, const BIGNUM* divisor, BN_CTX* ctx)
    TAZULC_EXPORT(BN_div);
int BN_nnmod(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) TAZULC_EXPORT(BN_nnmod);
int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx)
    TAZULC_EXPORT(BN_mod_mul);
int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) TAZULC_EXPORT(BN_mod_sqr);

// ---- Conversions ----------------------------------------------------------------------
BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret) TAZULC_EXPORT(BN_bin2bn);
size_t BN_bn2bin(const BIGNUM* in, uint8_t* out) TAZULC_EXPORT(BN_bn2bin);
int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in) TAZULC_EXPORT(BN_bn2bin_padded);
int BN_bn2cbb_padded(CBB* out, size_t len, const BIGNUM* in) TAZULC_EXPORT(BN_bn2cbb_padded);
int BN_hex2bn(BIGNUM** outp, const char* in) TAZULC_EXPORT(BN_hex2bn);
int BN_dec2bn(BIGNUM** outp, const char* in) TAZULC_EXPORT(BN_dec2bn);
int BN_asc2bn(BIGNUM** outp, const char* in) TAZULC_EXPORT(BN_asc2bn);
// Lower-case hexadecimal (with "-" for negative numbers, "0" for zero); the caller
// releases the text with OPENSSL_free. Null on allocation failure.
char* BN_bn2hex(const BIGNUM* bn) TAZULC_EXPORT(BN_bn2hex);
int BN_parse_asn1_unsigned(CBS* cbs, BIGNUM* ret) TAZULC_EXPORT(BN_parse_asn1_unsigned);
int BN_marshal_asn1(CBB* cbb, const BIGNUM* bn) TAZULC_EXPORT(BN_marshal_asn1);

// ---- Random numbers -------------------------------------------------------------------
// top: -1 none, 0 the highest bit set, 1 the two highest bits set; bottom: 1 makes r odd.
int BN_rand(BIGNUM* r, int bits, int top, int bottom) TAZULC_EXPORT(BN_rand);
int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive)
    TAZULC_EXPORT(BN_rand_range_ex);

// ---- Montgomery arithmetic ------------------------------------------------------------
BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx)
    TAZULC_EXPORT(BN_MONT_CTX_new_for_modulus);
BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx)
    TAZULC_EXPORT(BN_MONT_CTX_new_consttime);
void BN_MONT_CTX_free(BN_MONT_CTX* mont) TAZULC_EXPORT(BN_MONT_CTX_free);
BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from)
    TAZULC_EXPORT(BN_MONT_CTX_copy);
int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx)
    TAZULC_EXPORT(BN_MONT_CTX_set);
int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod,
                           BN_CTX* bn_ctx) TAZULC_EXPORT(BN_MONT_CTX_set_locked);
int BN_to_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(BN_to_montgomery);
int BN_from_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(BN_from_montgomery);
int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont,
                          BN_CTX* ctx) TAZULC_EXPORT(BN_mod_mul_montgomery);

// ---- Exponentiation -------------------------------------------------------------------
int BN_mod_exp_mont(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    const BN_MONT_CTX* mont) TAZULC_EXPORT(BN_mod_exp_mont);
int BN_mod_exp_mont_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                              BN_CTX* ctx, const BN_MONT_CTX* mont)
    TAZULC_EXPORT(BN_mod_exp_mont_consttime);
int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                                 const BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2,
                                 const BIGNUM* p2, const BIGNUM* m2, const BN_MONT_CTX* in_mont2,
                                 BN_CTX* ctx) TAZULC_EXPORT(BN_mod_exp_mont_consttime_x2);
int BN_mod_exp2_mont(BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont)
    TAZULC_EXPORT(BN_mod_exp2_mont);

// ---- Number theory --------------------------------------------------------------------
BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx)
    TAZULC_EXPORT(BN_mod_inverse);
int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                       BN_CTX* ctx) TAZULC_EXPORT(BN_mod_inverse_odd);
int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                           const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(BN_mod_inverse_blinded);
int BN_gcd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) TAZULC_EXPORT(BN_gcd);
BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx)
    TAZULC_EXPORT(BN_mod_sqrt);

// ---- Primes ---------------------------------------------------------------------------
// Events of BN_GENCB_call.
inline constexpr int kBnGencbGenerated = 0;
inline constexpr int kBnGencbPrimeTest = 1;
BN_GENCB* BN_GENCB_new() TAZULC_EXPORT(BN_GENCB_new);
void BN_GENCB_free(BN_GENCB* callback) TAZULC_EXPORT(BN_GENCB_free);
void BN_GENCB_set(BN_GENCB* callback, int (*f)(int event, int n, BN_GENCB*), void* arg)
    TAZULC_EXPORT(BN_GENCB_set);
int BN_GENCB_call(BN_GENCB* callback, int event, int n) TAZULC_EXPORT(BN_GENCB_call);
int BN_primality_test(int* is_probably_prime, const BIGNUM* w, int checks, BN_CTX* ctx,
                      int do_trial_division, BN_GENCB* cb) TAZULC_EXPORT(BN_primality_test);
int BN_is_prime_fasttest_ex(const BIGNUM* a, int checks, BN_CTX* ctx, int do_trial_division,
                            BN_GENCB* cb) TAZULC_EXPORT(BN_is_prime_fasttest_ex);
// Results of BN_enhanced_miller_rabin_primality_test.
inline constexpr int kBnProbablyPrime = 0;
inline constexpr int kBnComposite = 1;
inline constexpr int kBnNonPrimePowerComposite = 2;
int BN_enhanced_miller_rabin_primality_test(int* out_result, const BIGNUM* w, int checks,
                                            BN_CTX* ctx, BN_GENCB* cb)
    TAZULC_EXPORT(BN_enhanced_miller_rabin_primality_test);
int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                         BN_GENCB* cb) TAZULC_EXPORT(BN_generate_prime_ex);

}  // namespace tazu_lc
