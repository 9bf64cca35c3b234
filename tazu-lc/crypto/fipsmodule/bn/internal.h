// Word-level helpers and internal operations of the big-number library.
#pragma once

#include <memory>

#include "crypto/internal.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/stack.h"

namespace tazu_lc {

using BN_ULLONG = unsigned __int128;

// Word 2 of the capability words (CPUID leaf 7 EBX), read afresh at every call.
inline uint32_t OPENSSL_ia32cap_P_word2() { return OPENSSL_ia32cap_P[2]; }

// Frames nest: saved_used keeps one count per open BN_CTX_start, so frames must close in the
// reverse order of opening. The numbers belong to the pool, so a caller that gets one from it must
// not free it.
struct BN_CTX {
  CRYPTO_STACK* pool;  // owned heap BIGNUMs, handed out in order
  size_t* saved_used;  // frame stack: `used` at each open BN_CTX_start
  size_t depth;
  size_t capacity;
  size_t used;
  uint8_t error;
  uint8_t error_pending;
};

// ---- Carries (branch-free) -----------------------------------------------------------
inline BN_ULONG CRYPTO_addc_u64(BN_ULONG x, BN_ULONG y, BN_ULONG carry, BN_ULONG* out_carry) {
  TAZULC_DEBUG_ASSERT(carry <= 1);
  // Two full words plus a carry of 1 come to 2^65 - 1 at most, so the high half is 0 or 1 and can
  // be fed straight into the next call as its carry.
  BN_ULLONG s = static_cast<BN_ULLONG>(x) + y + carry;
  *out_carry = static_cast<BN_ULONG>(s >> 64);
  return static_cast<BN_ULONG>(s);
}
// The borrow counterpart of CRYPTO_addc_u64: the borrow written by one word is the input of the
// next higher one, and it must be 0 or 1 on entry.
inline BN_ULONG CRYPTO_subc_u64(BN_ULONG x, BN_ULONG y, BN_ULONG borrow, BN_ULONG* out_borrow) {
  TAZULC_DEBUG_ASSERT(borrow <= 1);
  // The subtraction wraps modulo 2^64. A borrow leaves the word when x is below y, or when they
  // are equal and a borrow came in: x = 5, y = 5, borrow = 1 gives r = 2^64 - 1 and a borrow of 1.
  // Bitwise operators are used so that no short-circuit branch appears.
  BN_ULONG r = x - y - borrow;
  *out_borrow = (x < y) | ((x == y) & borrow);
  return r;
}

// Masks: all ones when the condition holds. Written so that compilers keep them
// branch-free.
inline BN_ULONG value_barrier_w(BN_ULONG a) {
  // The empty assembly claims to read and change the register, so the compiler must forget what it
  // knew about the value. Without it, the optimizer could see that a mask is only zero or all ones
  // and turn the selection back into a branch.
  __asm__("" : "+r"(a) : :);
  return a;
}
// Spreads the top bit over the word: the shift leaves 0 or 1, and 0 - 1 wraps to all ones. The
// helpers below put their answer in the top bit and finish here.
inline BN_ULONG constant_time_msb_w(BN_ULONG a) { return 0u - (a >> 63); }
// The top bit of ~a & (a - 1) is set for zero alone. For a = 0 both sides are all ones; a value
// with its top bit set is cleared by ~a, and a smaller nonzero value has a - 1 with a clear top
// bit.
inline BN_ULONG constant_time_is_zero_w(BN_ULONG a) { return constant_time_msb_w(~a & (a - 1)); }
// Equal words have an XOR of zero, so equality becomes the zero test.
inline BN_ULONG constant_time_eq_w(BN_ULONG a, BN_ULONG b) {
  return constant_time_is_zero_w(a ^ b);
}
// Unsigned a < b. When the top bits differ, the OR has its top bit set and the result is the
// inverse of a's top bit, so a clear one means a is smaller. When they agree, the result is the
// top bit of a - b, which is set only if the subtraction wrapped. For a = 3 and b = 5, a - b is
// 2^64 - 2, so the mask is all ones.
inline BN_ULONG constant_time_lt_w(BN_ULONG a, BN_ULONG b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
// The mask must be all ones (gives a) or zero (gives b); another value would blend bits of both.
// Both inputs are used either way, so neither the timing nor the memory access depends on the
// choice.
inline BN_ULONG constant_time_select_w(BN_ULONG mask, BN_ULONG a, BN_ULONG b) {
  mask = value_barrier_w(mask);
  return (mask & a) | (~mask & b);
}
// The ints pass through unsigned, so they are zero-extended and only the low 32 bits carry data. A
// negative value survives: -1 becomes 0xffffffff and is converted back to -1.
inline int constant_time_select_int(BN_ULONG mask, int a, int b) {
  return static_cast<int>(constant_time_select_w(mask,
                                                 static_cast<BN_ULONG>(static_cast<unsigned>(a)),
                                                 static_cast<BN_ULONG>(static_cast<unsigned>(b))));
}

// ---- Width helpers (bn.cc) -----------------------------------------------------------
int bn_wexpand(BIGNUM* bn, size_t words) TAZULC_EXPORT(bn_wexpand);
int bn_expand(BIGNUM* bn, size_t bits) TAZULC_EXPORT(bn_expand);
int bn_resize_words(BIGNUM* bn, size_t words) TAZULC_EXPORT(bn_resize_words);
int bn_minimal_width(const BIGNUM* bn) TAZULC_EXPORT(bn_minimal_width);
void bn_set_minimal_width(BIGNUM* bn) TAZULC_EXPORT(bn_set_minimal_width);
int bn_fits_in_words(const BIGNUM* bn, size_t num) TAZULC_EXPORT(bn_fits_in_words);
int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num) TAZULC_EXPORT(bn_set_words);
int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn) TAZULC_EXPORT(bn_copy_words);
int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len)
    TAZULC_EXPORT(bn_cmp_words_consttime);
// Index of the highest set bit plus one of a single word, branch-free.
int bn_num_bits_word(BN_ULONG l) TAZULC_EXPORT(bn_num_bits_word);
// The odd-modulus test of Montgomery and exponentiation code: width > 0 and bit 0 set.
inline int bn_is_odd_nonzero(const BIGNUM* bn) { return bn->width > 0 && (bn->d[0] & 1); }

// ---- Word kernels (generic.cc) -------------------------------------------------------
BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w)
    TAZULC_EXPORT(bn_mul_words);
// Adds ap·w into rp and returns the word that belongs at position num. The caller has to add or
// store it there, since rp[num] is not touched. With num = 0 the result is 0.
BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w)
    TAZULC_EXPORT(bn_mul_add_words);
// Returns the final carry, 0 or 1, instead of storing it. Both lengths are num, so the caller pads
// a shorter operand or handles its tail separately. The loop length depends on num alone, not on
// the word values.
BN_ULONG bn_add_word_arrays(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t num)
    TAZULC_EXPORT(bn_add_word_arrays);
// Returns 1 when ap is below bp, in which case rp holds the difference plus 2^(64·num). That makes
// the return value usable as a comparison of equal-length numbers.
BN_ULONG bn_sub_word_arrays(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t num)
    TAZULC_EXPORT(bn_sub_word_arrays);
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8])
    TAZULC_EXPORT(bn_mul_comba8);
// Computes the cross products once and doubles them, so it needs fewer multiplications than
// bn_mul_comba8 with both inputs the same: 36 instead of 64. r must not overlap a.
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) TAZULC_EXPORT(bn_sqr_comba8);
// The four-word form of bn_sqr_comba8, with the same rule that r and a stay apart. It writes all
// eight result words, including leading zeros.
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) TAZULC_EXPORT(bn_sqr_comba4);

// ---- Addition (add.cc) ---------------------------------------------------------------
int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(bn_uadd_consttime);
int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) TAZULC_EXPORT(bn_usub_consttime);

// ---- Shifts (shift.cc) ---------------------------------------------------------------
void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num)
    TAZULC_EXPORT(bn_rshift_words);
int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx)
    TAZULC_EXPORT(bn_rshift_secret_shift);

// ---- Multiplication (mul.cc) ---------------------------------------------------------
int bn_mul_impl(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mul_impl);
int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mul_consttime);
int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) TAZULC_EXPORT(bn_sqr_consttime);
int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx)
    TAZULC_EXPORT(bn_abs_sub_consttime);
void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb)
    TAZULC_EXPORT(bn_mul_normal);
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp)
    TAZULC_EXPORT(bn_sqr_normal);
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t) TAZULC_EXPORT(bn_mul_recursive);
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t) TAZULC_EXPORT(bn_mul_part_recursive);
void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t)
    TAZULC_EXPORT(bn_sqr_recursive);
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl)
    TAZULC_EXPORT(bn_sub_part_words);

// ---- Division and modular arithmetic (div.cc) ----------------------------------------
BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m,
                        size_t num) TAZULC_EXPORT(bn_reduce_once);
BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp,
                                 size_t num) TAZULC_EXPORT(bn_reduce_once_in_place);
int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator,
                     const BIGNUM* divisor, unsigned divisor_min_bits, BN_CTX* ctx)
    TAZULC_EXPORT(bn_div_consttime);
int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mod_add_consttime);
int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mod_sub_consttime);
int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mod_lshift_consttime);
uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d) TAZULC_EXPORT(bn_mod_u16_consttime);

// ---- Conversions (bytes.cc) ----------------------------------------------------------
void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len)
    TAZULC_EXPORT(bn_words_to_big_endian);
void bn_words_from_big_endian(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(bn_words_from_big_endian);
int bn_fits_in_bytes(const BN_ULONG* words, size_t num_words, size_t num_bytes)
    TAZULC_EXPORT(bn_fits_in_bytes);
void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num) TAZULC_EXPORT(bn_assert_fits_in_bytes);

// ---- Random numbers (random.cc) ------------------------------------------------------
int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                      size_t len) TAZULC_EXPORT(bn_in_range_words);
int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                        size_t len, const uint8_t additional_data[32])
    TAZULC_EXPORT(bn_rand_range_words);
int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM* max_exclusive) TAZULC_EXPORT(bn_rand_secret_range);

// ---- Montgomery (montgomery.cc) ------------------------------------------------------
BN_ULONG bn_mont_n0(const BIGNUM* n) TAZULC_EXPORT(bn_mont_n0);
uint64_t bn_neg_inv_mod_r_u64(uint64_t n) TAZULC_EXPORT(bn_neg_inv_mod_r_u64);
int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(bn_mont_ctx_set_RR_consttime);
int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a,
                                const BN_MONT_CTX* mont) TAZULC_EXPORT(bn_from_montgomery_in_place);
int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(bn_one_to_montgomery);
void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                                 const BN_MONT_CTX* mont)
    TAZULC_EXPORT(bn_mod_mul_montgomery_small);
int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num) TAZULC_EXPORT(bn_mul_mont);
// Largest width bn_mod_mul_montgomery_small and bn_mod_exp_mont_small accept.
inline constexpr size_t kBnSmallMaxWords = 9;

// ---- x86-64 Montgomery kernels (mont_x86_64.cc) --------------------------------------
// All take num-word arrays and return 1; r may alias a and b. See the file for the
// reduction each one guarantees.
int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                     const BN_ULONG* n0, size_t num) TAZULC_EXPORT(bn_mul_mont_nohw);
// Needs num to be a multiple of 4 and at least 8, which it asserts. It uses the base instruction
// set, so no capability test is needed before the call.
int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) TAZULC_EXPORT(bn_mul4x_mont);
// Has the same length rule as bn_mul4x_mont but executes MULX and ADX instructions. It does not
// test the processor itself, so the caller must do that first or the process dies on an illegal
// instruction.
int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                   const BN_ULONG* n0, size_t num) TAZULC_EXPORT(bn_mulx4x_mont);
// Squares ap, so there is no second operand; a nonzero mulx_adx_capable picks the MULX code and
// zero the base code. The flag is taken on trust, so it must come from a capability test. num must
// be a multiple of 8.
int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_adx_capable, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) TAZULC_EXPORT(bn_sqr8x_mont);
// Stores one of 32 powers in an interleaved table of 32·num words, where word j of entry `power`
// sits at 32·j + power. power must be below 32, or the store lands in another row.
void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power)
    TAZULC_EXPORT(bn_scatter5);
// Reads back what bn_scatter5 stored, touching the whole table so that the addresses do not reveal
// power. The table must be aligned to 16 bytes. A power of 32 or more matches no entry and yields
// zero.
void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power)
    TAZULC_EXPORT(bn_gather5);
// Multiplies ap by table entry `power` without first handing the entry to the caller. The result
// can be N or more when num is a multiple of 8, so the caller needs a further reduction before
// comparing or exporting it.
void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                         const BN_ULONG* np, const BN_ULONG* n0, int num, int power)
    TAZULC_EXPORT(bn_mul_mont_gather5);
// One step of a five-bit window: raises ap to the 32nd power and multiplies by entry `power`. An
// exponent prefix of 3 followed by the window 5 becomes 3·32 + 5 = 101. num must be a multiple of
// 8, and the result is only almost reduced.
void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
               const BN_ULONG* n0, int num, int power) TAZULC_EXPORT(bn_power5);
// The capability tests of the kernels (word 2 of the capability words).
inline bool bn_mulx_adx_capable() { return (OPENSSL_ia32cap_P_word2() & 0x80100) == 0x80100; }
// Bits 3, 8 and 19 are BMI1, BMI2 and ADX. The whole mask is compared because a nonzero AND would
// accept a processor with just one of them.
inline bool bn_bmi1_bmi2_adx_capable() { return (OPENSSL_ia32cap_P_word2() & 0x80108) == 0x80108; }

// ---- Vector exponentiation (rsaz_avx2.cc, rsaz_avx512.cc) -----------------------------
void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base_norm[16],
                            const BN_ULONG exponent[16], const BN_ULONG m_norm[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696])
    TAZULC_EXPORT(RSAZ_1024_mod_exp_avx2);
inline bool rsaz_avx2_eligible() {
  // Bit 5 is AVX2. A processor that also has BMI1, BMI2 and ADX together is turned down, which
  // leaves it to the scalar MULX kernels; one that lacks even one of the three is accepted.
  return (OPENSSL_ia32cap_P_word2() & 0x20) != 0 &&
         (OPENSSL_ia32cap_P_word2() & 0x80108) != 0x80108;
}
int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exponent1,
                           const BN_ULONG* m1, const BN_ULONG* RR1, BN_ULONG k0_1, BN_ULONG* res2,
                           const BN_ULONG* base2, const BN_ULONG* exponent2, const BN_ULONG* m2,
                           const BN_ULONG* RR2, BN_ULONG k0_2, int factor_size)
    TAZULC_EXPORT(RSAZ_mod_exp_avx512_x2);
inline bool rsaz_avx512_ifma_capable() {
  // Bits 16, 17, 21, 30 and 31 are AVX-512 F, DQ, IFMA, BW and VL, and all five must be present.
  // The u suffix keeps the constant unsigned, as its top bit is set.
  return (OPENSSL_ia32cap_P_word2() & 0xc0230000u) == 0xc0230000u;
}

// ---- Exponentiation (exponentiation.cc) ----------------------------------------------
void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p,
                           size_t num_p, const BN_MONT_CTX* mont)
    TAZULC_EXPORT(bn_mod_exp_mont_small);

// ---- Number theory (gcd.cc, gcd_extra.cc, jacobi.cc) ---------------------------------
int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                             BN_CTX* ctx) TAZULC_EXPORT(bn_mod_inverse_consttime);
int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                         const BN_MONT_CTX* mont_p) TAZULC_EXPORT(bn_mod_inverse_prime);
int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                                const BN_MONT_CTX* mont_p)
    TAZULC_EXPORT(bn_mod_inverse_secret_prime);
int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx)
    TAZULC_EXPORT(bn_gcd_consttime);
int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx)
    TAZULC_EXPORT(bn_is_relatively_prime);
int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx)
    TAZULC_EXPORT(bn_lcm_consttime);
// Returns 1, -1 or 0, and -2 on failure, so a caller must test for -2 before using the sign. An
// even or negative b is an error. Each round strips the factors of two from A, applies
// reciprocity, reduces B modulo A and swaps them. For a = 2 and b = 3 the stripped two contributes
// tab[3] = -1 and the answer is -1; for a = 6 and b = 9 the loop ends with B = 3, a common factor,
// so the answer is 0.
int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) TAZULC_EXPORT(bn_jacobi);

// ---- Primes (prime.cc) ---------------------------------------------------------------
struct BN_MILLER_RABIN {
  BIGNUM* w1;        // w - 1
  BIGNUM* m;         // (w - 1) / 2^a
  BIGNUM* one_mont;  // 1 in Montgomery form
  BIGNUM* w1_mont;   // w - 1 in Montgomery form
  int w_bits;
  int a;
};
int bn_odd_number_is_obviously_composite(const BIGNUM* bn)
    TAZULC_EXPORT(bn_odd_number_is_obviously_composite);
int bn_miller_rabin_init(BN_MILLER_RABIN* miller_rabin, const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(bn_miller_rabin_init);
int bn_miller_rabin_iteration(const BN_MILLER_RABIN* miller_rabin, int* out_is_possibly_prime,
                              const BIGNUM* b, const BN_MONT_CTX* mont, BN_CTX* ctx)
    TAZULC_EXPORT(bn_miller_rabin_iteration);
int BN_prime_checks_for_size(int bits) TAZULC_EXPORT(BN_prime_checks_for_size);

// Scoped frame of a scratch pool: BN_CTX_start on construction, BN_CTX_end on every exit.
// A scratch pool released on every path.
class ScopedBnCtx {
 public:
  // The result of BN_CTX_new is stored unchecked, so the user of this class has to test get() for
  // null before working with the pool.
  ScopedBnCtx() : ctx_(BN_CTX_new()) {}
  ~ScopedBnCtx() { BN_CTX_free(ctx_); }
  // Copying is forbidden because two owners would free the same pool twice.
  ScopedBnCtx(const ScopedBnCtx&) = delete;
  ScopedBnCtx& operator=(const ScopedBnCtx&) = delete;
  // Lends the pool without giving up ownership; the pointer is dead once this object is destroyed.
  BN_CTX* get() const { return ctx_; }

 private:
  BN_CTX* ctx_;
};

// An owned number, released (and so wiped) unless released to a new owner.
struct BignumFree {
  // unique_ptr does not call its deleter for a null pointer, so an empty UniqueBignum never
  // reaches this.
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using UniqueBignum = std::unique_ptr<BIGNUM, BignumFree>;

// Key components held by a key record: `value` (when not null) replaces what `slot`
// held, which is released.
inline void bn_set0(BIGNUM** slot, BIGNUM* value) {
  // Null means "leave this component as it is", so a caller can pass just the components it wants
  // to change.
  if (value == nullptr) return;
  // The old number is released before the new one is stored, so value must not be the number
  // already in *slot. Ownership of value moves to the slot.
  BN_free(*slot);
  *slot = value;
}

// A DER INTEGER (non-negative, minimal) read into a new number at *out, which must be
// empty; and a present number written as one, else (library, reason).
int bn_parse_asn1_new(CBS* cbs, BIGNUM** out) TAZULC_EXPORT(bn_parse_asn1_new);
int bn_marshal_asn1_present(CBB* cbb, const BIGNUM* bn, int library, int reason)
    TAZULC_EXPORT(bn_marshal_asn1_present);

// Ties a BN_CTX_start to its BN_CTX_end, so early returns such as those in bn_jacobi cannot leave
// a frame open. Numbers taken with BN_CTX_get inside the scope must not be used after it ends.
class BnCtxFrame {
 public:
  explicit BnCtxFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~BnCtxFrame() { BN_CTX_end(ctx_); }
  // A copy would end the same frame twice and so unbalance the frames around it.
  BnCtxFrame(const BnCtxFrame&) = delete;
  BnCtxFrame& operator=(const BnCtxFrame&) = delete;

 private:
  // Borrowed, not owned: the pool must outlive the frame. A ScopedBnCtx declared before the frame
  // meets this, since locals are destroyed in reverse order.
  BN_CTX* ctx_;
};

}  // namespace tazu_lc
