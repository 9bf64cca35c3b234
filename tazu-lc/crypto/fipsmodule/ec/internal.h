// Internals of the prime-curve code: fixed-width field elements, scalars and points, the
// curve method table and the group record.
//
// Widths are public (the curve's), values may be secret: everything on elements and
// scalars below runs over exactly the group's word count, with masks instead of branches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/ec.h"
#include "tazu_lc/stack.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

// Defines the value types, function tables and kernel declarations that the prime-curve code is
// built from. A group points at an EC_CURVE_METHOD, and callers reach field and point arithmetic
// through that table because the word format depends on the curve: Montgomery residues for P-256
// and P-384, plain residues for P-521. Raw words therefore mean nothing without their group, and
// values enter and leave through the conversion functions. Below the table lie kernels and the
// EC_NISTP_METHODS layer, which take bare limb arrays and know no group, so matching widths and
// formats is up to their callers.
inline constexpr size_t EC_MAX_WORDS = 9;
// Both limits come from P-521: 521 bits need nine 64-bit words (576 bits) and 66 bytes (528 bits).
// Stack buffers are sized by them, so a wider curve would need both raised together.
inline constexpr size_t EC_MAX_BYTES = 66;

// Only the group's own word count is significant, four words of the nine for P-256. Compare
// elements with ec_felem_equal rather than over the whole struct, since the words above the width
// are not part of the value.
struct EC_FIELD_ELEMENT {
  BN_ULONG words[EC_MAX_WORDS];
};
// Has the same layout as EC_FIELD_ELEMENT but is a separate type, so the compiler rejects mixing a
// value modulo the order n with one modulo the field prime p. Whether the words are plain or in
// Montgomery form is not recorded; the caller has to keep track.
struct EC_ORDER_SCALAR {
  BN_ULONG words[EC_MAX_WORDS];
};
// Stands for the affine point (X/Z^2, Y/Z^3), and Z = 0 is the point at infinity. One point has
// many representations: (X, Y, Z) and (4X, 8Y, 2Z) are equal, so comparing coordinates word by
// word gives wrong answers and ec_GFp_simple_points_equal is needed.
struct EC_JACOBIAN_POINT {
  EC_FIELD_ELEMENT X, Y, Z;
};
// Has no Z and so no way to express infinity. Code that converts to this form must deal with
// infinity first, as EC_POINT_point2oct does.
struct EC_AFFINE_POINT {
  EC_FIELD_ELEMENT X, Y;
};

// Comb table of one point P: entry j - 1 (j = 1 ... 31) is the sum of 2^(t s)·P over the
// bits t set in j, s = (field bits + 4) / 5; affine, never at infinity.
struct EC_COMB_TABLE {
  // The 31 entries are the non-empty subsets of five comb teeth. For a 256-bit field s = 260 / 5 =
  // 52, so j = 5 (binary 101) is stored at points[4] and holds P + 2^104·P. Index 0 has no entry,
  // so a lookup must treat a zero digit as infinity instead of reading points[-1].
  EC_AFFINE_POINT points[31];
};

// Slots returning int can fail and their result has to be checked; void slots have no way to
// report a problem, so their preconditions must hold before the call. The slots of one table
// belong together, because they must agree on the word format of field elements.
struct EC_CURVE_METHOD {
  int (*point_get_affine_coordinates)(const EC_GROUP*, const EC_JACOBIAN_POINT*,
                                      EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y);
  // Converts num points in one call. Infinity has no affine form, so the int result matters even
  // when the inputs look well formed.
  int (*jacobian_to_affine_batch)(const EC_GROUP*, EC_AFFINE_POINT* out,
                                  const EC_JACOBIAN_POINT* in, size_t num);
  void (*add)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
              const EC_JACOBIAN_POINT* b);
  void (*dbl)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a);
  // This slot and mul_base and mul_batch are for scalars that may be secret. The slots with public
  // in their name are a separate family for public inputs and must not be handed a private key or
  // nonce.
  void (*mul)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
              const EC_ORDER_SCALAR* scalar);
  void (*mul_base)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* scalar);
  void (*mul_batch)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0,
                    const EC_ORDER_SCALAR* s0, const EC_JACOBIAN_POINT* p1,
                    const EC_ORDER_SCALAR* s1, const EC_JACOBIAN_POINT* p2,
                    const EC_ORDER_SCALAR* s2);
  // Computes g_scalar·G + p_scalar·P, the sum ECDSA verification needs. Doing both products
  // together lets them share one chain of doublings.
  void (*mul_public)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* g_scalar,
                     const EC_JACOBIAN_POINT* p, const EC_ORDER_SCALAR* p_scalar);
  // Extends the sum to g_scalar·G plus scalars[i]·points[i] for i below num, so both arrays need
  // num entries. Unlike mul_public it returns int, and r is usable only on success.
  int (*mul_public_batch)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* g_scalar,
                          const EC_JACOBIAN_POINT* points, const EC_ORDER_SCALAR* scalars,
                          size_t num);
  int (*init_precomp)(const EC_GROUP*, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p);
  // A comb handles one column of the scalar at a time. With s = 52, column i gathers bits i, i +
  // 52, i + 104, i + 156 and i + 208 into a digit from 0 to 31 that picks the table entry. Column
  // 51 reaches bit 259, which covers 256 bits, and the doublings between columns are shared by the
  // tables. Each scalar must be paired with the table of its own point.
  void (*mul_precomp)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0,
                      const EC_ORDER_SCALAR* s0, const EC_COMB_TABLE* t1, const EC_ORDER_SCALAR* s1,
                      const EC_COMB_TABLE* t2, const EC_ORDER_SCALAR* s2);
  void (*felem_mul)(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                    const EC_FIELD_ELEMENT* b);
  void (*felem_sqr)(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a);
  // Writes big-endian bytes and returns the length through out_len. The point encoder relies on
  // that length equalling ec_field_bytes, leading zeros included, and finds the parity of the
  // value in the last byte.
  void (*felem_to_bytes)(const EC_GROUP*, uint8_t* out, size_t* out_len,
                         const EC_FIELD_ELEMENT* in);
  // Takes big-endian bytes, and the decoders pass exactly ec_field_bytes of them. It can fail, and
  // out must not be used when it does.
  int (*felem_from_bytes)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len);
  void (*felem_reduce)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const BN_ULONG* words, size_t num);
  void (*felem_exp)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a,
                    const BN_ULONG* exp, size_t num_exp);
  // Returns nothing, so a zero input, which has no inverse, cannot be reported here. The vartime
  // slot below does return a status, but its running time may depend on the value, which rules it
  // out for secrets.
  void (*scalar_inv0_montgomery)(const EC_GROUP*, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a);
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP*, EC_ORDER_SCALAR* r,
                                          const EC_ORDER_SCALAR* a);
  // Serves the last step of ECDSA verification, where x mod n is compared with r. Since x is
  // reduced modulo p and r modulo n, the two may differ by n when p is larger than n.
  int (*cmp_x_coordinate)(const EC_GROUP*, const EC_JACOBIAN_POINT* p, const EC_ORDER_SCALAR* r);
};

// Carries its group so that functions can refuse a point from another curve: the encoders and
// decoders compare it with the caller's group before touching raw, whose words would be misread
// under a different field.
struct EC_POINT {
  EC_GROUP* group;
  EC_JACOBIAN_POINT raw;
};

// The generator is embedded and has its own group pointer, so a plain byte copy of this struct
// would leave that pointer aimed at the source group.
struct EC_GROUP {
  const EC_CURVE_METHOD* meth;
  EC_POINT generator;
  // The modulus of each context is its N, whose width fixes the word count used for scalars
  // (order) and field elements (field).
  BN_MONT_CTX order;
  BN_MONT_CTX field;
  // Kept in the curve's own field format, so they can go straight into the felem slots. Integer
  // code has to convert first, as the point decompression does with ec_felem_to_bignum.
  EC_FIELD_ELEMENT a, b;
  const char* comment;
  int curve_name;
  uint8_t oid[9];
  // Only the first oid_len bytes of oid are meaningful; the array is raw bytes, not a terminated
  // string.
  uint8_t oid_len;
  // Allows shortcuts that hold only for a = -3, such as subtracting x + x + x in place of
  // multiplying by a. Setting it for another curve would give wrong results without any error.
  int a_is_minus3;
  int has_order;
  // Tells whether p > n. In that case an x coordinate may lie in the range n to p - 1, and then x
  // mod n is x - n, so a comparison with a scalar r must also consider r + n if that is still
  // below p.
  int field_greater_than_order;
  int conv_form;
  int mutable_ec_group;
};

struct EC_PRIVATE_SCALAR {
  BIGNUM bignum;
  EC_ORDER_SCALAR scalar;
};

// Lets a key carry its own signing code. The sign slot writes an encoded signature and its length,
// while sign_to_sig returns an object or null.
struct EC_KEY_OP_TABLE {
  int (*init)(EC_KEY* key);
  void (*finish)(EC_KEY* key);
  int (*sign)(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig, unsigned* sig_len,
              const BIGNUM* k_inv, const BIGNUM* r, EC_KEY* key);
  ECDSA_SIG* (*sign_to_sig)(const uint8_t* digest, size_t digest_len, const BIGNUM* k_inv,
                            const BIGNUM* r, EC_KEY* key);
  int flags;
};
// A bit for EC_KEY_OP_TABLE::flags, so a further flag has to use another power of two.
inline constexpr int kEcKeyOpaque = 1;

// Reference counted: several owners may hold one key, so changing a field is seen by each of them.
struct EC_KEY {
  EC_GROUP* group;
  // The public and private halves are separate pointers, so a key can hold one without the other,
  // and code must check the half it needs.
  EC_POINT* pub_key;
  EC_PRIVATE_SCALAR* priv_key;
  unsigned enc_flag;
  int conv_form;
  CRYPTO_REFCOUNT references;
  const EC_KEY_OP_TABLE* ecdsa_meth;
  CRYPTO_EX_SLOTS ex_data;
};

// ---- Curve tables (generated at build time) --------------------------------------------
#define TAZULC_EC_CURVE_TABLES(C, W)                                                           \
  extern const uint64_t k##C##Field[W], k##C##Order[W], k##C##FieldRR[W], k##C##OrderRR[W],    \
      k##C##FieldR[W], k##C##GX[W], k##C##GY[W], k##C##B[W], k##C##MontGX[W], k##C##MontGY[W], \
      k##C##MontB[W], k##C##FieldN0[1], k##C##OrderN0[1];
// W counts 64-bit words, so P-224 takes four, as 3.5 rounds up. The line for P256 pastes names
// such as kP256Field[4] and kP256MontGX[4]. The Mont forms of the generator and b stand beside the
// plain ones, and using one for the other gives wrong points, not an error.
TAZULC_EC_CURVE_TABLES(P224, 4)
TAZULC_EC_CURVE_TABLES(P256, 4)
TAZULC_EC_CURVE_TABLES(P384, 6)
TAZULC_EC_CURVE_TABLES(P521, 9)
TAZULC_EC_CURVE_TABLES(secp256k1, 4)
#undef TAZULC_EC_CURVE_TABLES
extern const uint64_t kP256BaseTable[37][64][8];
// The sizes fit the layout described at g_pre_comp: 20 sub-tables spaced 20 bits apart, 16 odd
// multiples each, and 12 words for X and Y. Sub-table 2, entry 3 is thus 7·2^40·G and starts at
// word (2·16 + 3)·12 = 420 of the flat array.
extern const uint64_t kP384GPreComp[20][16][12];
// Here 27 sub-tables span 540 bits, enough for 521, and an entry has 18 words because each
// coordinate takes nine.
extern const uint64_t kP521GPreComp[27][16][18];
extern const uint64_t kP224CombTable[2][16][12];

// ---- Field elements (felem.cc) ---------------------------------------------------------
inline size_t ec_field_width(const EC_GROUP* g) { return static_cast<size_t>(g->field.N.width); }
// Taken from the order's own modulus rather than the field's, so scalar loops should use this
// width and field loops ec_field_width.
inline size_t ec_order_width(const EC_GROUP* g) { return static_cast<size_t>(g->order.N.width); }
size_t ec_field_bytes(const EC_GROUP* group);
void ec_felem_add(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                  const EC_FIELD_ELEMENT* b);
void ec_felem_sub(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                  const EC_FIELD_ELEMENT* b);
void ec_felem_neg(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a);
// Yields a mask rather than a truth value, ready to feed into ec_felem_select so that a secret
// comparison needs no branch.
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* g, const EC_FIELD_ELEMENT* a);
// The mask has to be all ones or all zeros. Passing 1 for true would blend bits of both inputs.
void ec_felem_select(const EC_GROUP* g, EC_FIELD_ELEMENT* r, BN_ULONG mask,
                     const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b);
int ec_felem_equal(const EC_GROUP* g, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b);
// One in the curve's field format: R mod p for a Montgomery curve, not the integer 1.
const EC_FIELD_ELEMENT* ec_felem_one(const EC_GROUP* g);

int ec_bignum_to_felem(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const BIGNUM* in);
// Gives the plain integer, whatever format the curve uses, so the result can be mixed with
// ordinary BN_mod arithmetic.
int ec_felem_to_bignum(const EC_GROUP* g, BIGNUM* out, const EC_FIELD_ELEMENT* in);
void ec_GFp_simple_felem_to_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len,
                                  const EC_FIELD_ELEMENT* in);
int ec_GFp_simple_felem_from_bytes(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const uint8_t* in,
                                   size_t len);

// ---- Scalars ---------------------------------------------------------------------------
int ec_bignum_to_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out, const BIGNUM* in);
int ec_scalar_equal_vartime(const EC_GROUP* g, const EC_ORDER_SCALAR* a, const EC_ORDER_SCALAR* b);
int ec_scalar_is_zero(const EC_GROUP* g, const EC_ORDER_SCALAR* a);
void ec_scalar_add(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a,
                   const EC_ORDER_SCALAR* b);
void ec_scalar_to_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a);
void ec_scalar_from_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a);
// Computes a·b/R mod n. If both inputs are in Montgomery form the result is too; if just one is,
// the factors cancel, (a·R)·b/R = a·b, and the result is plain. This saves a conversion but makes
// it easy to lose track of the form.
void ec_scalar_mul_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a,
                              const EC_ORDER_SCALAR* b);
void ec_simple_scalar_inv0_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                      const EC_ORDER_SCALAR* a);
int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                               const EC_ORDER_SCALAR* a);
void ec_scalar_inv0_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a);
int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                        const EC_ORDER_SCALAR* a);
// Reads bytes big-endian into a scalar reduced once below n (digest_to_scalar's core).
void ec_scalar_reduce_once(const EC_GROUP* g, EC_ORDER_SCALAR* r, const BN_ULONG* words);

// ---- Points ----------------------------------------------------------------------------
int ec_GFp_simple_is_on_curve(const EC_GROUP* g, const EC_JACOBIAN_POINT* p);
int ec_GFp_simple_points_equal(const EC_GROUP* g, const EC_JACOBIAN_POINT* a,
                               const EC_JACOBIAN_POINT* b);
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* g, const EC_JACOBIAN_POINT* p,
                                   const EC_ORDER_SCALAR* r);
// Its result decides whether decoded coordinates become a point. The uncompressed and hybrid
// decoders make no curve check of their own, so ignoring a failure here would let an arbitrary
// pair (x, y) through.
int ec_point_set_affine_coordinates(const EC_GROUP* g, EC_AFFINE_POINT* out,
                                    const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y);
void ec_affine_to_jacobian(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_AFFINE_POINT* p);
// Used when decoding fails, so that a caller who ignores the error does not go on working with the
// point's earlier value.
void ec_set_to_safe_point(const EC_GROUP* g, EC_JACOBIAN_POINT* out);
int ec_point_is_at_infinity(const EC_GROUP* g, const EC_JACOBIAN_POINT* p);
int ec_get_x_coordinate_as_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len, size_t max_out,
                                 const EC_JACOBIAN_POINT* p);
int ec_get_x_coordinate_as_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out,
                                  const EC_JACOBIAN_POINT* p);
int ec_point_mul_scalar_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* s);
int ec_point_mul_scalar(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                        const EC_ORDER_SCALAR* s);
// Variable time in both scalars, so only for public values such as those in signature
// verification.
int ec_point_mul_scalar_public(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                               const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* p,
                               const EC_ORDER_SCALAR* p_scalar);
size_t ec_point_byte_len(const EC_GROUP* g, int form);
size_t ec_point_to_bytes(const EC_GROUP* g, const EC_AFFINE_POINT* p, int form, uint8_t* buf,
                         size_t capacity);

// ---- Generic Montgomery method (ec_montgomery.cc, simple_mul.cc, wnaf.cc) ---------------
const EC_CURVE_METHOD* EC_GFp_mont_method();
// These functions have the same signatures as the slots of EC_CURVE_METHOD, so a table can take
// any of them directly. They may only be combined with others that use the same Montgomery format.
void ec_GFp_mont_felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                           const EC_FIELD_ELEMENT* b);
void ec_GFp_mont_felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a);
void ec_GFp_mont_felem_to_bytes(const EC_GROUP*, uint8_t* out, size_t* out_len,
                                const EC_FIELD_ELEMENT* in);
int ec_GFp_mont_felem_from_bytes(const EC_GROUP*, EC_FIELD_ELEMENT* out, const uint8_t* in,
                                 size_t len);
void ec_GFp_mont_felem_reduce(const EC_GROUP*, EC_FIELD_ELEMENT* out, const BN_ULONG* words,
                              size_t num);
void ec_GFp_mont_felem_exp(const EC_GROUP*, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a,
                           const BN_ULONG* exp, size_t num_exp);
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP*, const EC_JACOBIAN_POINT*,
                                             EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y);
int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP*, EC_AFFINE_POINT* out,
                                         const EC_JACOBIAN_POINT* in, size_t num);
void ec_GFp_mont_add(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b);
void ec_GFp_mont_dbl(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a);
int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP*, const EC_JACOBIAN_POINT* p,
                                 const EC_ORDER_SCALAR* r);
void ec_GFp_mont_mul(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                     const EC_ORDER_SCALAR* scalar);
void ec_GFp_mont_mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* scalar);
void ec_GFp_mont_mul_batch(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0,
                           const EC_ORDER_SCALAR* s0, const EC_JACOBIAN_POINT* p1,
                           const EC_ORDER_SCALAR* s1, const EC_JACOBIAN_POINT* p2,
                           const EC_ORDER_SCALAR* s2);
int ec_GFp_mont_mul_public_batch(const EC_GROUP*, EC_JACOBIAN_POINT* r,
                                 const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* points,
                                 const EC_ORDER_SCALAR* scalars, size_t num);
// Comb tables (both slots; a table is tied to the group and point it was built from).
int ec_GFp_mont_init_precomp(const EC_GROUP*, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p);
void ec_GFp_mont_mul_precomp(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0,
                             const EC_ORDER_SCALAR* s0, const EC_COMB_TABLE* t1,
                             const EC_ORDER_SCALAR* s1, const EC_COMB_TABLE* t2,
                             const EC_ORDER_SCALAR* s2);
// Width-w modified non-adjacent form: bits + 1 signed digits.
void ec_compute_wNAF(int8_t* out, const EC_ORDER_SCALAR* scalar, size_t bits, int w);

// ---- Dedicated methods -----------------------------------------------------------------
const EC_CURVE_METHOD* EC_GFp_nistp224_method();
const EC_CURVE_METHOD* EC_GFp_nistz256_method();
const EC_CURVE_METHOD* EC_GFp_nistp384_method();
const EC_CURVE_METHOD* EC_GFp_nistp521_method();

// ---- P-256 kernels (p256.cc) -------------------------------------------------------------
// Little-endian words; field values in Montgomery form (R = 2^256), points X, Y, Z of four
// words (12 in all), affine table points X, Y (8). The forms ending in q multiply with MUL,
// those ending in x with MULX (BMI2 and ADX required); the unsuffixed entry points choose
// on every call. Outputs may alias inputs.
#define TAZULC_P256_KERNEL(ret, name, ...) ret name(__VA_ARGS__) TAZULC_EXPORT(name);
// A select index is a magnitude: index 3 reads table[2]. Signed windows keep the tables small,
// since 5-bit digits need magnitudes up to 16 and 7-bit digits up to 64, with the sign applied
// afterwards by negating Y. The 37 sub-tables of kP256BaseTable cover 37·7 = 259 bits. Kernels
// with ord in the name work modulo the group order, the others modulo p, and their four-word
// arguments look alike to the compiler.
TAZULC_P256_KERNEL(void, ecp_nistz256_mul_mont, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_mul_montq, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_mul_montx, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_sqr_mont, BN_ULONG r[4], const BN_ULONG a[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_sqr_montq, BN_ULONG r[4], const BN_ULONG a[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_sqr_montx, BN_ULONG r[4], const BN_ULONG a[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_neg, BN_ULONG r[4], const BN_ULONG a[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_mul_mont, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_mul_montq, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_mul_montx, BN_ULONG r[4], const BN_ULONG a[4],
                   const BN_ULONG b[4])
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_sqr_mont, BN_ULONG r[4], const BN_ULONG a[4],
                   BN_ULONG rep)
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_sqr_montq, BN_ULONG r[4], const BN_ULONG a[4],
                   BN_ULONG rep)
TAZULC_P256_KERNEL(void, ecp_nistz256_ord_sqr_montx, BN_ULONG r[4], const BN_ULONG a[4],
                   BN_ULONG rep)
TAZULC_P256_KERNEL(void, ecp_nistz256_point_double, BN_ULONG out[12], const BN_ULONG a[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_doubleq, BN_ULONG out[12], const BN_ULONG a[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_doublex, BN_ULONG out[12], const BN_ULONG a[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_add, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_addq, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_addx, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[12])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_add_affine, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[8])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_add_affineq, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[8])
TAZULC_P256_KERNEL(void, ecp_nistz256_point_add_affinex, BN_ULONG out[12], const BN_ULONG a[12],
                   const BN_ULONG b[8])
// Entry index - 1 of the table, all zeros for index 0; every entry is read.
TAZULC_P256_KERNEL(void, ecp_nistz256_select_w5, BN_ULONG out[12], const BN_ULONG table[16][12],
                   int index)
TAZULC_P256_KERNEL(void, ecp_nistz256_select_w5_nohw, BN_ULONG out[12],
                   const BN_ULONG table[16][12], int index)
TAZULC_P256_KERNEL(void, ecp_nistz256_avx2_select_w5, BN_ULONG out[12],
                   const BN_ULONG table[16][12], int index)
TAZULC_P256_KERNEL(void, ecp_nistz256_select_w7, BN_ULONG out[8], const BN_ULONG table[64][8],
                   int index)
TAZULC_P256_KERNEL(void, ecp_nistz256_select_w7_nohw, BN_ULONG out[8], const BN_ULONG table[64][8],
                   int index)
TAZULC_P256_KERNEL(void, ecp_nistz256_avx2_select_w7, BN_ULONG out[8], const BN_ULONG table[64][8],
                   int index)
// out = a^-1 mod n (odd n), or 0 returned when gcd(a, n) != 1. Variable time.
TAZULC_P256_KERNEL(int, beeu_mod_inverse_vartime, BN_ULONG out[4], const BN_ULONG a[4],
                   const BN_ULONG n[4])
// z = x^-1 * 2^512 mod p: the Montgomery form of the inverse of a Montgomery-form x.
TAZULC_P256_KERNEL(void, bignum_montinv_p256, BN_ULONG z[4], const BN_ULONG x[4])
// res = (scalar mod n)·point, constant time; the plain-named form needs BMI2 and ADX.
TAZULC_P256_KERNEL(void, p256_montjscalarmul, BN_ULONG res[12], const BN_ULONG scalar[4],
                   const BN_ULONG point[12])
TAZULC_P256_KERNEL(void, p256_montjscalarmul_alt, BN_ULONG res[12], const BN_ULONG scalar[4],
                   const BN_ULONG point[12])
#undef TAZULC_P256_KERNEL

// ---- Shared NIST-curve layer (ec_nistp.cc) ------------------------------------------------
// Jacobian arithmetic for a = -3 curves over raw little-endian limb arrays, reaching the
// field only through the curve's table; working buffers are sized for nine limbs.
struct EC_NISTP_METHODS {
  // Six for P-384 and nine for P-521. The limb functions below receive no length, so this must
  // agree with the kernels placed in the table.
  size_t felem_limbs;
  size_t felem_bits;
  void (*felem_add)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*felem_sub)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*felem_mul)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*felem_sqr)(BN_ULONG* out, const BN_ULONG* a);
  void (*felem_neg)(BN_ULONG* out, const BN_ULONG* a);
  BN_ULONG (*felem_nz)(const BN_ULONG* a);
  const BN_ULONG* felem_one;
  void (*point_double)(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                       const BN_ULONG* y1, const BN_ULONG* z1);
  // A nonzero mixed says that the second point is affine, as the g_pre_comp entries are, which
  // lets the formula skip the work for its Z.
  void (*point_add)(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                    const BN_ULONG* y1, const BN_ULONG* z1, int mixed, const BN_ULONG* x2,
                    const BN_ULONG* y2, const BN_ULONG* z2);
  // Sub-table t, entry k: (2k + 1)·2^(20 t)·G, affine X then Y.
  const BN_ULONG* g_pre_comp;
};
// With a = -3 the slope term 3X^2 + a·Z^4 factors into 3(X - Z^2)(X + Z^2), which saves
// multiplications. It does not hold for secp256k1, whose a is 0.
void ec_nistp_point_double(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                           BN_ULONG* z_out, const BN_ULONG* x_in, const BN_ULONG* y_in,
                           const BN_ULONG* z_in) TAZULC_EXPORT(ec_nistp_point_double);
// The general addition formula collapses to Z3 = 0 when both inputs are the same point, so that
// case needs doubling instead.
void ec_nistp_point_add(const EC_NISTP_METHODS* ctx, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3,
                        const BN_ULONG* x1, const BN_ULONG* y1, const BN_ULONG* z1, int mixed,
                        const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2)
    TAZULC_EXPORT(ec_nistp_point_add);
// Constant time in the scalar (the limbs of an EC_ORDER_SCALAR).
void ec_nistp_scalar_mul_base(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                              BN_ULONG* z_out, const BN_ULONG* scalar)
    TAZULC_EXPORT(ec_nistp_scalar_mul_base);
// g_scalar·G + p_scalar·P, variable time (public inputs only); both scalars zero leave
// the outputs untouched.
void ec_nistp_scalar_mul_public(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                                BN_ULONG* z_out, const BN_ULONG* g_scalar, const BN_ULONG* p_x,
                                const BN_ULONG* p_y, const BN_ULONG* p_z, const BN_ULONG* p_scalar)
    TAZULC_EXPORT(ec_nistp_scalar_mul_public);

// ---- P-384 and P-521 kernels (p384.cc, p521.cc) and the field inversions (field_inv.cc) ---
// P-384 values: six words in Montgomery form (R = 2^384); points X, Y, Z (18 words).
// P-521 values: nine words, plain residues modulo 2^521 - 1; points of 27 words. The
// plain-named forms of the kernels with products need BMI2 and ADX, the `_alt` forms do
// not; both give identical words. Outputs may be the very buffer of an input.
#define TAZULC_NIST_KERNEL(ret, name, ...) ret name(__VA_ARGS__) TAZULC_EXPORT(name);
// For P-384 montmul gives x·y / 2^384, tomont multiplies by 2^384 and deamont divides it out
// again. The inversion fits this form: for x = a·2^384 it returns 2^768 / (a·2^384) = a^-1·2^384.
// P-521 needs no such factor, because 2^521 is 1 modulo p and the high half of a product can
// simply be added to the low half.
TAZULC_NIST_KERNEL(void, bignum_add_p384, BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6])
TAZULC_NIST_KERNEL(void, bignum_sub_p384, BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6])
TAZULC_NIST_KERNEL(void, bignum_neg_p384, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(BN_ULONG, bignum_nonzero_6, const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_littleendian_6, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_fromlebytes_6, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_tolebytes_6, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_montmul_p384, BN_ULONG z[6], const BN_ULONG x[6],
                   const BN_ULONG y[6])
TAZULC_NIST_KERNEL(void, bignum_montmul_p384_alt, BN_ULONG z[6], const BN_ULONG x[6],
                   const BN_ULONG y[6])
TAZULC_NIST_KERNEL(void, bignum_montsqr_p384, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_montsqr_p384_alt, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_tomont_p384, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_tomont_p384_alt, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_deamont_p384, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_deamont_p384_alt, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, p384_montjdouble, BN_ULONG p3[18], const BN_ULONG p1[18])
TAZULC_NIST_KERNEL(void, p384_montjdouble_alt, BN_ULONG p3[18], const BN_ULONG p1[18])
TAZULC_NIST_KERNEL(void, p384_montjscalarmul, BN_ULONG res[18], const BN_ULONG scalar[6],
                   const BN_ULONG point[18])
TAZULC_NIST_KERNEL(void, p384_montjscalarmul_alt, BN_ULONG res[18], const BN_ULONG scalar[6],
                   const BN_ULONG point[18])
TAZULC_NIST_KERNEL(void, bignum_add_p521, BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9])
TAZULC_NIST_KERNEL(void, bignum_sub_p521, BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9])
TAZULC_NIST_KERNEL(void, bignum_neg_p521, BN_ULONG z[9], const BN_ULONG x[9])
TAZULC_NIST_KERNEL(void, bignum_mul_p521, BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9])
TAZULC_NIST_KERNEL(void, bignum_mul_p521_alt, BN_ULONG z[9], const BN_ULONG x[9],
                   const BN_ULONG y[9])
TAZULC_NIST_KERNEL(void, bignum_sqr_p521, BN_ULONG z[9], const BN_ULONG x[9])
TAZULC_NIST_KERNEL(void, bignum_sqr_p521_alt, BN_ULONG z[9], const BN_ULONG x[9])
// 66 little-endian bytes to nine words (word 8 = bytes 64, 65; not reduced) and back
// (exactly 66 bytes written).
TAZULC_NIST_KERNEL(void, bignum_fromlebytes_p521, BN_ULONG z[9], const uint8_t x[66])
TAZULC_NIST_KERNEL(void, bignum_tolebytes_p521, uint8_t z[66], const BN_ULONG x[9])
TAZULC_NIST_KERNEL(void, p521_jdouble, BN_ULONG p3[27], const BN_ULONG p1[27])
TAZULC_NIST_KERNEL(void, p521_jdouble_alt, BN_ULONG p3[27], const BN_ULONG p1[27])
TAZULC_NIST_KERNEL(void, p521_jscalarmul, BN_ULONG res[27], const BN_ULONG scalar[9],
                   const BN_ULONG point[27])
TAZULC_NIST_KERNEL(void, p521_jscalarmul_alt, BN_ULONG res[27], const BN_ULONG scalar[9],
                   const BN_ULONG point[27])
// Divstep inversions, constant time, one form: z = 2^768·x^-1 mod p384 (any x < 2^384),
// z = x^-1 mod p521 (any x < 2^576); 0 when x is a multiple of p.
TAZULC_NIST_KERNEL(void, bignum_montinv_p384, BN_ULONG z[6], const BN_ULONG x[6])
TAZULC_NIST_KERNEL(void, bignum_inv_p521, BN_ULONG z[9], const BN_ULONG x[9])
#undef TAZULC_NIST_KERNEL

// ---- ECDSA internals -------------------------------------------------------------------
void ecdsa_digest_to_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out, const uint8_t* digest,
                            size_t digest_len);
// One signing attempt with nonce k; null with *out_retry set when r or s came out zero.
ECDSA_SIG* ecdsa_sign_impl(const EC_GROUP* g, int* out_retry, const EC_ORDER_SCALAR* priv,
                           const EC_ORDER_SCALAR* k, const uint8_t* digest, size_t digest_len);
// Verification handles only public values (digest, signature and public key), so the variable-time
// scalar and point functions are acceptable here, which they are not when signing.
int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                                 const EC_KEY* key);

}  // namespace tazu_lc
