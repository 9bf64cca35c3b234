// Scalar multiplication of the generic method: fixed windows with full-table selection
// for secret scalars, interleaved wNAF for public ones.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

namespace {

// Bit i of the scalar; positions beyond the order's width read as 0 (a test on the
// public position only).
BN_ULONG scalar_bit(const EC_GROUP* g, const EC_ORDER_SCALAR* s, size_t i) {
  // The topmost window can reach past the order: with 384 bits, the window at bit 380 also asks
  // for bit 384, which would lie in a seventh word.
  if (i / 64 >= ec_order_width(g)) return 0;
  return (s->words[i / 64] >> (i % 64)) & 1;
}

// Reads the whole table and keeps the matching entry by mask, so the memory access pattern does
// not reveal idx. An idx of num or more matches nothing and leaves the all-zero point.
void select_point(const EC_GROUP* g, EC_JACOBIAN_POINT* out, BN_ULONG idx,
                  const EC_JACOBIAN_POINT* table, size_t num) {
  std::memset(out, 0, sizeof(*out));
  const size_t w = ec_field_width(g);
  for (size_t k = 0; k < num; k++) {
    const BN_ULONG mask = constant_time_eq_w(idx, k);
    for (size_t j = 0; j < w; j++) {
      out->X.words[j] |= table[k].X.words[j] & mask;
      out->Y.words[j] |= table[k].Y.words[j] & mask;
      out->Z.words[j] |= table[k].Z.words[j] & mask;
    }
  }
}

}  // namespace

// Works from the top bit down in 5-bit windows, doubling once per bit and adding one table entry
// per window. The table takes a copy of *p and r is written last, so r may be p.
void ec_GFp_mont_mul(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                     const EC_ORDER_SCALAR* scalar) {
  EC_JACOBIAN_POINT table[32];
  // Entry k holds k·P, and entry 0 is the point at infinity, whose Z is zero. Even entries double
  // entry k/2 and odd ones add P to the entry before: 6P = 2·3P, then 7P = P + 6P.
  std::memset(&table[0], 0, sizeof(table[0]));
  table[1] = *p;
  for (size_t k = 2; k < 32; k++) {
    if (k & 1) {
      g->meth->add(g, &table[k], &table[1], &table[k - 1]);
    } else {
      g->meth->dbl(g, &table[k], &table[k / 2]);
    }
  }
  const size_t bits = BN_num_bits(&g->order.N);
  bool started = false;
  EC_JACOBIAN_POINT acc, t;
  std::memset(&acc, 0, sizeof(acc));
  // The decrement inside the condition visits bits - 1 down to 0 without the unsigned index
  // wrapping.
  for (size_t i = bits; i-- > 0;) {
    // Doubling starts once the top window is loaded. Five doublings then separate two windows,
    // which multiplies acc by 32 before the next digit is added.
    if (started) g->meth->dbl(g, &acc, &acc);
    if (i % 5 == 0) {
      const BN_ULONG window = scalar_bit(g, scalar, i) | scalar_bit(g, scalar, i + 1) << 1 |
                              scalar_bit(g, scalar, i + 2) << 2 |
                              scalar_bit(g, scalar, i + 3) << 3 | scalar_bit(g, scalar, i + 4) << 4;
      select_point(g, &t, window, table, 32);
      // The first window is taken whatever its value, even 0, so this branch depends on the
      // position and not on the secret scalar.
      if (!started) {
        acc = t;
        started = true;
      } else {
        g->meth->add(g, &acc, &acc, &t);
      }
    }
  }
  *r = acc;
  // The selected point t reveals the last window of the scalar, so it is wiped along with the
  // multiples.
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(&t, sizeof(t));
}

void ec_GFp_mont_mul_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* scalar) {
  ec_GFp_mont_mul(g, r, &g->generator.raw, scalar);
}

namespace {

// Multiples 0 to 16 suffice because the recoded digits lie between -16 and 16, half the range an
// unsigned 5-bit window would need.
void batch_precomp(const EC_GROUP* g, EC_JACOBIAN_POINT out[17], const EC_JACOBIAN_POINT* p) {
  std::memset(&out[0], 0, sizeof(out[0]));
  out[1] = *p;
  for (size_t k = 2; k < 17; k++) {
    if (k & 1) {
      g->meth->add(g, &out[k], &out[1], &out[k - 1]);
    } else {
      g->meth->dbl(g, &out[k], &out[k / 2]);
    }
  }
}

// Turns five scalar bits and the bit below them into a signed digit. For w = 45 (binary 101101)
// the top bit is set, so d = 63 - 45 = 18 and the magnitude is 9: the digit is -9, matching 1 + 0
// + 2 + 4 + 0 - 16.
void batch_get_window(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT table[17],
                      const EC_ORDER_SCALAR* s, size_t i) {
  // The bottom window has no bit beneath it, so 0 stands in and i - 1 is not evaluated at i = 0.
  BN_ULONG w = (i == 0 ? 0 : scalar_bit(g, s, i - 1)) | scalar_bit(g, s, i) << 1 |
               scalar_bit(g, s, i + 1) << 2 | scalar_bit(g, s, i + 2) << 3 |
               scalar_bit(g, s, i + 3) << 4 | scalar_bit(g, s, i + 4) << 5;
  const BN_ULONG sign = 0u - ((w >> 5) & 1);
  const BN_ULONG d = constant_time_select_w(sign, 63 - w, w);
  const BN_ULONG magnitude = (d >> 1) + (d & 1);
  select_point(g, out, magnitude, table, 17);
  EC_FIELD_ELEMENT neg;
  // The negated Y is computed for either sign and picked by mask, so the sign causes no branch.
  ec_felem_neg(g, &neg, &out->Y);
  ec_felem_select(g, &out->Y, sign, &neg, &out->Y);
}

}  // namespace

// Sums two or three products while sharing one run of doublings: at each window position every
// scalar contributes one addition to the same accumulator.
void ec_GFp_mont_mul_batch(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0,
                           const EC_ORDER_SCALAR* s0, const EC_JACOBIAN_POINT* p1,
                           const EC_ORDER_SCALAR* s1, const EC_JACOBIAN_POINT* p2,
                           const EC_ORDER_SCALAR* s2) {
  EC_JACOBIAN_POINT tables[3][17];
  const EC_JACOBIAN_POINT* points[3] = {p0, p1, p2};
  const EC_ORDER_SCALAR* scalars[3] = {s0, s1, s2};
  // Only p2 may be null; s2 is then never read.
  const size_t count = p2 == nullptr ? 2 : 3;
  for (size_t k = 0; k < count; k++) batch_precomp(g, tables[k], points[k]);
  const size_t bits = BN_num_bits(&g->order.N);
  bool started = false;
  EC_JACOBIAN_POINT acc, t;
  std::memset(&acc, 0, sizeof(acc));
  // Starts at position bits, one above the top bit. A window whose top bit is set gives a negative
  // digit and leaves a carry for the window above. For a 160-bit order, the window at 160 is the
  // one that picks up bit 159.
  for (size_t i = bits + 1; i-- > 0;) {
    if (started) g->meth->dbl(g, &acc, &acc);
    if (i % 5 == 0) {
      for (size_t k = 0; k < count; k++) {
        batch_get_window(g, &t, tables[k], scalars[k], i);
        if (!started) {
          acc = t;
          started = true;
        } else {
          g->meth->add(g, &acc, &acc, &t);
        }
      }
    }
  }
  *r = acc;
  OPENSSL_cleanse(tables, sizeof(tables));
  OPENSSL_cleanse(&t, sizeof(t));
}

// Writes bits + 1 digits, each zero or odd with magnitude below 2^w, whose sum of out[j]·2^j is
// the scalar. It branches on scalar bits, so it suits public scalars only. With w = 4 and bits =
// 8, 31 becomes -1 at position 0 and 1 at position 5, since 31 = 32 - 1.
void ec_compute_wNAF(int8_t* out, const EC_ORDER_SCALAR* scalar, size_t bits, int w) {
  TAZULC_ASSERT(0 < w && w <= 7 && bits != 0);
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  const int mask = next_bit - 1;
  int window_val = static_cast<int>(scalar->words[0] & static_cast<BN_ULONG>(mask));
  const size_t words = (bits + 63) / 64;
  for (size_t j = 0; j < bits + 1; j++) {
    TAZULC_ASSERT(0 <= window_val && window_val <= next_bit);
    int digit = 0;
    if (window_val & 1) {
      if (window_val & bit) {
        // Near the top a positive digit ends the recoding without a further digit.
        digit = j + static_cast<size_t>(w) + 1 < bits ? window_val - next_bit : window_val - bit;
      } else {
        digit = window_val;
      }
      TAZULC_ASSERT(-bit < digit && digit < bit && (digit & 1));
      // Removing the digit clears the low w bits of the window, so a run of zero digits follows
      // and the main loop has fewer additions.
      window_val -= digit;
      TAZULC_ASSERT(window_val == 0 || window_val == bit || window_val == next_bit);
    }
    out[j] = static_cast<int8_t>(digit);
    window_val >>= 1;
    // After the shift the window starts at bit j + 1, so its new top bit is j + 1 + w. Positions
    // beyond the scalar's words count as zero and are not read.
    const size_t pos = j + static_cast<size_t>(w) + 1;
    if (pos / 64 < words)
      window_val += bit * static_cast<int>((scalar->words[pos / 64] >> (pos % 64)) & 1);
  }
  // A zero remainder shows that the digits account for the entire scalar.
  TAZULC_ASSERT(window_val == 0);
}

namespace {

// Room for one digit more than the order has bits; a 521-bit order needs 522.
constexpr size_t kWnafMaxLen = 529;

// Fills out[i] with (2i + 1)·P by repeatedly adding 2P. Even multiples are not needed because
// nonzero digits are odd, and width 4 limits them to 15, hence eight entries.
void compute_precomp(const EC_GROUP* g, EC_JACOBIAN_POINT out[8], const EC_JACOBIAN_POINT* p) {
  out[0] = *p;
  EC_JACOBIAN_POINT two;
  g->meth->dbl(g, &two, p);
  for (size_t i = 1; i < 8; i++) g->meth->add(g, &out[i], &out[i - 1], &two);
}

// An odd digit d maps to entry |d| >> 1: 15 picks entry 7, and -5 picks entry 2, which is 5P, then
// negates Y. The digit must be nonzero, and its value steers both the branch and the index.
void lookup_precomp(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* table,
                    int digit) {
  if (digit < 0) {
    *out = table[(-digit) >> 1];
    ec_felem_neg(g, &out->Y, &out->Y);
  } else {
    *out = table[digit >> 1];
  }
}

}  // namespace

// Computes g_scalar·G plus the sum of scalars[i]·points[i], with all terms sharing the doublings.
// It returns 0 only when an allocation fails, leaving r unwritten.
int ec_GFp_mont_mul_public_batch(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                                 const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* points,
                                 const EC_ORDER_SCALAR* scalars, size_t num) {
  const size_t bits = BN_num_bits(&g->order.N);
  const size_t wnaf_len = bits + 1;
  TAZULC_ASSERT(wnaf_len <= kWnafMaxLen);
  int8_t g_wNAF[kWnafMaxLen];
  EC_JACOBIAN_POINT g_precomp[8];
  int8_t wNAF_stack[3][kWnafMaxLen];
  EC_JACOBIAN_POINT precomp_stack[3][8];
  int8_t(*wNAF)[kWnafMaxLen] = wNAF_stack;
  EC_JACOBIAN_POINT(*precomp)[8] = precomp_stack;
  int8_t(*wNAF_heap)[kWnafMaxLen] = nullptr;
  EC_JACOBIAN_POINT(*precomp_heap)[8] = nullptr;
  // Up to three points use the stack arrays; larger batches switch both pointers to heap arrays of
  // the same row shape, so the code after this works on either.
  if (num > 3) {
    wNAF_heap = static_cast<int8_t(*)[kWnafMaxLen]>((OPENSSL_calloc)(num, sizeof(wNAF[0])));
    precomp_heap = static_cast<EC_JACOBIAN_POINT(*)[8]>((OPENSSL_calloc)(num, sizeof(precomp[0])));
    if (wNAF_heap == nullptr || precomp_heap == nullptr) {
      (OPENSSL_free)(wNAF_heap);
      (OPENSSL_free)(precomp_heap);
      return 0;
    }
    wNAF = wNAF_heap;
    precomp = precomp_heap;
  }
  // Without a generator scalar, g_wNAF and g_precomp stay uninitialized, which is why the main
  // loop tests g_scalar before reading a digit.
  if (g_scalar != nullptr) {
    ec_compute_wNAF(g_wNAF, g_scalar, bits, 4);
    compute_precomp(g, g_precomp, &g->generator.raw);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(wNAF[i], &scalars[i], bits, 4);
    compute_precomp(g, precomp[i], &points[i]);
  }
  bool started = false;
  EC_JACOBIAN_POINT acc, t;
  std::memset(&acc, 0, sizeof(acc));
  for (size_t k = wnaf_len; k-- > 0;) {
    if (started) g->meth->dbl(g, &acc, &acc);
    if (g_scalar != nullptr && g_wNAF[k] != 0) {
      lookup_precomp(g, &t, g_precomp, g_wNAF[k]);
      // The first nonzero digit sets acc, so leading zeros cost no doublings. If every digit is
      // zero, acc keeps its zeroed value, the point at infinity.
      if (!started) {
        acc = t;
        started = true;
      } else {
        g->meth->add(g, &acc, &acc, &t);
      }
    }
    for (size_t i = 0; i < num; i++) {
      if (wNAF[i][k] != 0) {
        lookup_precomp(g, &t, precomp[i], wNAF[i][k]);
        if (!started) {
          acc = t;
          started = true;
        } else {
          g->meth->add(g, &acc, &acc, &t);
        }
      }
    }
  }
  *r = acc;
  (OPENSSL_free)(wNAF_heap);
  (OPENSSL_free)(precomp_heap);
  return 1;
}

}  // namespace tazu_lc

// ---- Comb over a precomputed table ---------------------------------------------------------

namespace tazu_lc {

namespace {

// The comb spacing: five teeth cover bit positions 0 ... 5s - 1, every bit of the order.
size_t comb_spacing(const EC_GROUP* g) { return (BN_num_bits(&g->field.N) + 4) / 5; }

// out = the comb entry for bits i, i + s, ..., i + 4s of the scalar (Z = one), or the point
// at infinity when all five are clear; all 31 entries are read.
void get_comb_window(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_COMB_TABLE* table,
                     const EC_ORDER_SCALAR* scalar, size_t i) {
  const size_t s = comb_spacing(g), w = ec_field_width(g);
  BN_ULONG window = 0;
  // Tooth t supplies bit t of the index. With a 384-bit field s is 77, so i = 3 gathers scalar
  // bits 3, 80, 157, 234 and 311.
  for (size_t t = 0; t < 5; t++) window |= scalar_bit(g, scalar, i + t * s) << t;
  std::memset(out, 0, sizeof(*out));
  for (size_t j = 1; j < 32; j++) {
    const BN_ULONG mask = constant_time_eq_w(window, j);
    for (size_t k = 0; k < w; k++) {
      out->X.words[k] |= table->points[j - 1].X.words[k] & mask;
      out->Y.words[k] |= table->points[j - 1].Y.words[k] & mask;
    }
  }
  // Table entries carry only X and Y, so Z is set to one for a real entry. An empty window matches
  // no entry and keeps Z = 0, found by mask and not by a branch.
  const BN_ULONG nonzero = ~constant_time_eq_w(window, 0);
  ec_felem_select(g, &out->Z, nonzero, ec_felem_one(g), &out->Z);
}

}  // namespace

int ec_GFp_mont_init_precomp(const EC_GROUP* g, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p) {
  if (g->meth->jacobian_to_affine_batch == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  const size_t s = comb_spacing(g);
  EC_JACOBIAN_POINT t[31];
  t[0] = *p;
  // t[j - 1] = sum of 2^(k s)·P over the bits k set in j: each new tooth is the previous
  // one shifted by s doublings, then added to every entry below it.
  for (size_t tooth = 1; tooth < 5; tooth++) {
    const size_t top = (size_t{1} << tooth) - 1;  // index of 2^(tooth s)·P
    const size_t prev = (size_t{1} << (tooth - 1)) - 1;
    // One doubling moves the previous tooth into its new slot and s - 1 more follow in place. For
    // tooth 2, t[3] comes from t[1], and adding it to t[0], t[1] and t[2] fills t[4] to t[6].
    g->meth->dbl(g, &t[top], &t[prev]);
    for (size_t d = 1; d < s; d++) g->meth->dbl(g, &t[top], &t[top]);
    for (size_t k = 0; k < top; k++) g->meth->add(g, &t[top + 1 + k], &t[top], &t[k]);
  }
  return g->meth->jacobian_to_affine_batch(g, out->points, t, 31);
}

// Each step reads one bit per tooth from every scalar, then a doubling moves all five teeth on
// together. A 384-bit field thus takes 76 doublings instead of one for nearly every scalar bit.
void ec_GFp_mont_mul_precomp(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0,
                             const EC_ORDER_SCALAR* s0, const EC_COMB_TABLE* t1,
                             const EC_ORDER_SCALAR* s1, const EC_COMB_TABLE* t2,
                             const EC_ORDER_SCALAR* s2) {
  const size_t s = comb_spacing(g);
  const EC_COMB_TABLE* tables[3] = {t0, t1, t2};
  const EC_ORDER_SCALAR* scalars[3] = {s0, s1, s2};
  EC_JACOBIAN_POINT acc, w;
  // The top column initializes acc without a doubling. t0 is used here with no null test, so it is
  // required, while t1 and t2 may be null and their scalars are then ignored.
  get_comb_window(g, &acc, t0, s0, s - 1);
  for (size_t k = 1; k < 3; k++) {
    if (tables[k] == nullptr) continue;
    get_comb_window(g, &w, tables[k], scalars[k], s - 1);
    g->meth->add(g, &acc, &acc, &w);
  }
  for (size_t i = s - 1; i-- > 0;) {
    g->meth->dbl(g, &acc, &acc);
    for (size_t k = 0; k < 3; k++) {
      if (tables[k] == nullptr) continue;
      get_comb_window(g, &w, tables[k], scalars[k], i);
      g->meth->add(g, &acc, &acc, &w);
    }
  }
  *r = acc;
  // The last selected entry depends on the low comb bits of a scalar, so it is wiped.
  OPENSSL_cleanse(&w, sizeof(w));
}

}  // namespace tazu_lc
