// The five built-in curve groups and the group-level operations.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

namespace {

// Builds five shared curve records on first use and answers questions about them. Each init
// function lists its constant tables in a CurveTables, fill_group aliases or copies them into a
// static EC_GROUP, and the matching accessor runs that init through CRYPTO_once before handing out
// the address. Lookup by nid goes through the same accessors, so two lookups of one curve give the
// same pointer. The query functions read what that one initialisation set, so a record has to be
// obtained from an accessor first.
struct CurveTables {
  int nid;
  const char* label;
  uint8_t oid[9];
  uint8_t oid_len;
  int words;
  const uint64_t *field, *field_rr, *order, *order_rr, *field_n0, *order_n0;
  const uint64_t *gx, *gy, *b, *one;  // in the method's representation
  bool a_is_minus3;
};

// Makes bn alias a constant table instead of copying it. The words must not be written or freed
// through bn, which the static flag records, and the table has to outlive bn.
void set_static_bignum(BIGNUM* bn, const uint64_t* words, int width) {
  bn->d = const_cast<BN_ULONG*>(words);
  bn->width = width;
  bn->dmax = width;
  bn->neg = 0;
  bn->flags = kBnFlagStaticWords;
}

// Derives a as -1 - 1 - 1 from the group's own one, so -3 comes out right in plain and in
// Montgomery form alike. The element helpers work from g, so fill_group sets the field, method and
// generator before calling this.
void ec_group_set_a_minus3(EC_GROUP* g) {
  const EC_FIELD_ELEMENT* one = ec_felem_one(g);
  g->a_is_minus3 = 1;
  ec_felem_neg(g, &g->a, one);
  ec_felem_sub(g, &g->a, &g->a, one);
  ec_felem_sub(g, &g->a, &g->a, one);
}

// Expects g in zeroed storage: the coordinate copies write t.words words, so on a 4-word curve the
// words above the fourth keep their initial zero.
void fill_group(EC_GROUP* g, const CurveTables& t, const EC_CURVE_METHOD* meth) {
  g->curve_name = t.nid;
  g->comment = t.label;
  std::memcpy(g->oid, t.oid, t.oid_len);
  g->oid_len = t.oid_len;
  set_static_bignum(&g->field.N, t.field, t.words);
  set_static_bignum(&g->field.RR, t.field_rr, t.words);
  g->field.n0[0] = t.field_n0[0];
  g->field.n0[1] = 0;
  set_static_bignum(&g->order.N, t.order, t.words);
  set_static_bignum(&g->order.RR, t.order_rr, t.words);
  g->order.n0[0] = t.order_n0[0];
  g->order.n0[1] = 0;
  g->meth = meth;
  g->generator.group = g;
  const size_t bytes = static_cast<size_t>(t.words) * sizeof(uint64_t);
  std::memcpy(g->generator.raw.X.words, t.gx, bytes);
  std::memcpy(g->generator.raw.Y.words, t.gy, bytes);
  // With Z equal to one, the generator's X and Y are its affine coordinates.
  std::memcpy(g->generator.raw.Z.words, t.one, bytes);
  std::memcpy(g->b.words, t.b, bytes);
  if (t.a_is_minus3) {
    ec_group_set_a_minus3(g);
  } else {
    // Zero has the same words in plain and Montgomery form, so it needs no table. secp256k1 takes
    // this branch.
    std::memset(&g->a, 0, sizeof(g->a));
    g->a_is_minus3 = 0;
  }
  g->has_order = 1;
  // True of all five curves, and ec_GFp_mont_cmp_x_coordinate depends on it: a reduced value r can
  // then stand for x = r or x = r + n. A curve with an order above its field prime would need 0.
  g->field_greater_than_order = 1;
  g->conv_form = kPointFormUncompressed;
  g->mutable_ec_group = 0;
}

EC_GROUP g_p224, g_p256, g_p384, g_p521, g_secp256k1;
CRYPTO_ONCE_FLAG g_p224_once = TAZULC_ONCE_INIT, g_p256_once = TAZULC_ONCE_INIT,
                 g_p384_once = TAZULC_ONCE_INIT, g_p521_once = TAZULC_ONCE_INIT,
                 g_secp256k1_once = TAZULC_ONCE_INIT;

// Expands to six pointers in the order of the CurveTables members from field to order_n0. They
// share one type, so a swapped pair would still compile and yield a wrong group.
#define TAZULC_MONT_CURVE(C) \
  kP##C##Field, kP##C##FieldRR, kP##C##Order, kP##C##OrderRR, kP##C##FieldN0, kP##C##OrderN0

// P-224 and P-521 keep plain residues: their methods reduce modulo the special primes
// directly.
constexpr uint64_t kPlainOne[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

void EC_group_p224_init() {
  const CurveTables t = {kNidP224,
                         "NIST P-224",
                         {0x2b, 0x81, 0x04, 0x00, 0x21},
                         5,
                         4,
                         TAZULC_MONT_CURVE(224),
                         kP224GX,
                         kP224GY,
                         kP224B,
                         kPlainOne,
                         true};
  fill_group(&g_p224, t, EC_GFp_nistp224_method());
}

void EC_group_p256_init() {
  const CurveTables t = {kNidP256,
                         "NIST P-256",
                         {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},
                         8,
                         4,
                         TAZULC_MONT_CURVE(256),
                         kP256MontGX,
                         kP256MontGY,
                         kP256MontB,
                         kP256FieldR,
                         true};
  fill_group(&g_p256, t, EC_GFp_nistz256_method());
}

void EC_group_p384_init() {
  const CurveTables t = {kNidP384,
                         "NIST P-384",
                         {0x2b, 0x81, 0x04, 0x00, 0x22},
                         5,
                         6,
                         TAZULC_MONT_CURVE(384),
                         kP384MontGX,
                         kP384MontGY,
                         kP384MontB,
                         kP384FieldR,
                         true};
  fill_group(&g_p384, t, EC_GFp_nistp384_method());
}

void EC_group_p521_init() {
  const CurveTables t = {kNidP521,
                         "NIST P-521",
                         {0x2b, 0x81, 0x04, 0x00, 0x23},
                         5,
                         9,
                         TAZULC_MONT_CURVE(521),
                         kP521GX,
                         kP521GY,
                         kP521B,
                         kPlainOne,
                         true};
  fill_group(&g_p521, t, EC_GFp_nistp521_method());
}

void EC_group_secp256k1_init() {
  const CurveTables t = {kNidSecp256k1,
                         "secp256k1",
                         {0x2b, 0x81, 0x04, 0x00, 0x0a},
                         5,
                         4,
                         ksecp256k1Field,
                         ksecp256k1FieldRR,
                         ksecp256k1Order,
                         ksecp256k1OrderRR,
                         ksecp256k1FieldN0,
                         ksecp256k1OrderN0,
                         ksecp256k1MontGX,
                         ksecp256k1MontGY,
                         ksecp256k1MontB,
                         ksecp256k1FieldR,
                         false};
  fill_group(&g_secp256k1, t, EC_GFp_mont_method());
}

#undef TAZULC_MONT_CURVE

}  // namespace

// Concurrent first callers wait in CRYPTO_once until the record is complete. The four accessors
// below work the same way.
const EC_GROUP* EC_group_p224() {
  CRYPTO_once(&g_p224_once, EC_group_p224_init);
  return &g_p224;
}
const EC_GROUP* EC_group_p256() {
  CRYPTO_once(&g_p256_once, EC_group_p256_init);
  return &g_p256;
}
const EC_GROUP* EC_group_p384() {
  CRYPTO_once(&g_p384_once, EC_group_p384_init);
  return &g_p384;
}
const EC_GROUP* EC_group_p521() {
  CRYPTO_once(&g_p521_once, EC_group_p521_init);
  return &g_p521;
}
const EC_GROUP* EC_group_secp256k1() {
  CRYPTO_once(&g_secp256k1_once, EC_group_secp256k1_init);
  return &g_secp256k1;
}

// Returns the shared record itself. The const_cast only serves the signature: a write through the
// result would reach every user of that curve. An unlisted nid queues an error and gives nullptr.
EC_GROUP* EC_GROUP_new_by_curve_name(int nid) {
  const EC_GROUP* g = nullptr;
  switch (nid) {
    case kNidP224:
      g = EC_group_p224();
      break;
    case kNidP256:
      g = EC_group_p256();
      break;
    case kNidP384:
      g = EC_group_p384();
      break;
    case kNidP521:
      g = EC_group_p521();
      break;
    case kNidSecp256k1:
      g = EC_group_secp256k1();
      break;
    default:
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
      return nullptr;
  }
  return const_cast<EC_GROUP*>(g);
}

// Every group the library hands out is a shared static record: duplicating it is the
// identity and freeing it does nothing. (No constructor of a custom curve exists.)
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group) { return const_cast<EC_GROUP*>(group); }

void EC_GROUP_free(EC_GROUP*) {}

// Gives 0 for equal and 1 for different, not an ordering. Groups with the same nonzero curve_name
// are equal without a look at their parameters; the full comparison runs when both names are 0.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX*) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return 1;
  if (a->curve_name != b->curve_name) return 1;
  if (a->curve_name != 0) return 0;
  // Method and field prime come first, because a's element routines can read b's elements only
  // when both groups share them.
  if (a->meth != b->meth || a->has_order != b->has_order || BN_cmp(&a->field.N, &b->field.N) != 0 ||
      !ec_felem_equal(a, &a->a, &b->a) || !ec_felem_equal(a, &a->b, &b->b)) {
    return 1;
  }
  if (a->has_order && (BN_cmp(&a->order.N, &b->order.N) != 0 ||
                       !ec_GFp_simple_points_equal(a, &a->generator.raw, &b->generator.raw))) {
    return 1;
  }
  return 0;
}

const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) {
  return group->has_order ? &group->generator : nullptr;
}

const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) {
  TAZULC_ASSERT(group->has_order);
  return &group->order.N;
}

int EC_GROUP_order_bits(const EC_GROUP* group) {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

unsigned EC_GROUP_get_degree(const EC_GROUP* group) { return BN_num_bits(&group->field.N); }

// Each output may be null. Coefficients leave the internal representation, so a = -3 is reported
// as p - 3. On failure, outputs handled earlier may already be written.
int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b,
                           BN_CTX*) {
  if (out_p != nullptr && BN_copy(out_p, &group->field.N) == nullptr) return 0;
  if (out_a != nullptr && !ec_felem_to_bignum(group, out_a, &group->a)) return 0;
  if (out_b != nullptr && !ec_felem_to_bignum(group, out_b, &group->b)) return 0;
  return 1;
}

int EC_GROUP_get_curve_name(const EC_GROUP* group) { return group->curve_name; }

}  // namespace tazu_lc
