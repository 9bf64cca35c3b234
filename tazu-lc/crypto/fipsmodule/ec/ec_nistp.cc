// Jacobian arithmetic shared by the P-384 and P-521 methods (a = -3), on raw limb arrays
// through the curve's EC_NISTP_METHODS table: doubling, addition with a mixed form, the
// constant-time fixed-base multiplication over the comb-and-window generator table, and
// the variable-time double multiplication of signature verification.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"

namespace tazu_lc {

namespace {

// Computes scalar multiples of curve points on arrays of up to nine 64-bit limbs, the size of the
// scratch buffers here. Both multiplications recode scalars into signed odd digits, look up odd
// multiples in tables and combine them with the table's point_double and point_add. The base-point
// routine reads whole table rows and selects by mask, while the public one branches and indexes on
// digits, so it must not be given secret scalars. The two share the generator table
// ctx->g_pre_comp, whose entries are affine x, y pairs.
constexpr size_t kMaxLimbs = 9;

void copy_limbs(const EC_NISTP_METHODS* ctx, BN_ULONG* out, const BN_ULONG* in) {
  std::memcpy(out, in, ctx->felem_limbs * sizeof(BN_ULONG));
}

// out = mask ? a : b, limb by limb.
void select_limbs(const EC_NISTP_METHODS* ctx, BN_ULONG* out, BN_ULONG mask, const BN_ULONG* a,
                  const BN_ULONG* b) {
  // The mask has to be all ones or all zeros. out may be a or b, since both limbs are read before
  // the write.
  for (size_t i = 0; i < ctx->felem_limbs; i++) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Gives all ones for nonzero v and 0 for zero, without a branch: for nonzero v, v or its negation
// has the top bit set. For v = 1, -1 sets it, the shift gives 1 and 0 - 1 is all ones.
BN_ULONG nz_mask(BN_ULONG v) { return 0 - ((v | (0 - v)) >> 63); }

// Regular window-5 recoding of scalar | 1: digit i is 1 + 2·(bits 5i+1 ... 5i+5) - 32,
// the last one without the -32, so every digit is odd. Reads at fixed positions only.
void scalar_rwnaf(int16_t* digits, const BN_ULONG* scalar, size_t bits) {
  // Rounds up to whole 5-bit windows: 77 digits for 384 bits, 105 for 521. As a two-digit example,
  // scalar 6 gives -25 and 1, and -25 + 32 = 7 = 6 | 1; the -32 of one digit is repaid by the
  // constant 1 of the next.
  const size_t n = (bits + 4) / 5;
  auto bit_at = [scalar, bits](size_t pos) -> BN_ULONG {
    // The last window can reach past the top bit, so those positions read as 0 instead of indexing
    // beyond the scalar.
    return pos < bits ? (scalar[pos / 64] >> (pos % 64)) & 1 : 0;
  };
  for (size_t i = 0; i < n; i++) {
    BN_ULONG c = 0;
    for (size_t k = 0; k < 5; k++) c |= bit_at(5 * i + 1 + k) << k;
    const int16_t w = static_cast<int16_t>(1 + 2 * c);
    digits[i] = i + 1 < n ? static_cast<int16_t>(w - 32) : w;
  }
}

// The 16 odd multiples (2k + 1)·P, Jacobian, X Y Z per entry.
void generate_table(const EC_NISTP_METHODS* ctx, BN_ULONG* table, const BN_ULONG* x,
                    const BN_ULONG* y, const BN_ULONG* z) {
  const size_t L = ctx->felem_limbs;
  copy_limbs(ctx, table, x);
  copy_limbs(ctx, table + L, y);
  copy_limbs(ctx, table + 2 * L, z);
  BN_ULONG dx[kMaxLimbs], dy[kMaxLimbs], dz[kMaxLimbs];
  ctx->point_double(dx, dy, dz, x, y, z);
  // Adds 2P to the previous entry, giving P, 3P, 5P up to 31P. An odd multiple d is thus at index
  // (d - 1) / 2.
  for (size_t k = 1; k < 16; k++) {
    const BN_ULONG* prev = table + 3 * L * (k - 1);
    BN_ULONG* cur = table + 3 * L * k;
    ctx->point_add(cur, cur + L, cur + 2 * L, prev, prev + L, prev + 2 * L, 0, dx, dy, dz);
  }
}

}  // namespace

// Same formulas as the a = -3 branch of ec_GFp_mont_dbl, but written straight to the outputs.
// Doubling in place works because x_in is last read before x_out is written, and y_in and z_in are
// last read before z_out and y_out are; keep that order.
void ec_nistp_point_double(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                           BN_ULONG* z_out, const BN_ULONG* x_in, const BN_ULONG* y_in,
                           const BN_ULONG* z_in) {
  BN_ULONG delta[kMaxLimbs], gamma[kMaxLimbs], beta[kMaxLimbs], alpha[kMaxLimbs];
  BN_ULONG fourbeta[kMaxLimbs], t1[kMaxLimbs], t2[kMaxLimbs], t3[kMaxLimbs];
  ctx->felem_sqr(delta, z_in);
  ctx->felem_sqr(gamma, y_in);
  ctx->felem_mul(beta, x_in, gamma);
  ctx->felem_sub(t1, x_in, delta);
  ctx->felem_add(t2, x_in, delta);
  ctx->felem_add(t3, t2, t2);
  ctx->felem_add(t2, t2, t3);
  ctx->felem_mul(alpha, t1, t2);
  ctx->felem_sqr(x_out, alpha);
  ctx->felem_add(fourbeta, beta, beta);
  ctx->felem_add(fourbeta, fourbeta, fourbeta);
  ctx->felem_add(t3, fourbeta, fourbeta);
  ctx->felem_sub(x_out, x_out, t3);
  ctx->felem_add(t1, y_in, z_in);
  ctx->felem_sqr(z_out, t1);
  ctx->felem_sub(z_out, z_out, gamma);
  ctx->felem_sub(z_out, z_out, delta);
  // y_out serves as scratch for 4 beta - X3 until it is multiplied by alpha below.
  ctx->felem_sub(y_out, fourbeta, x_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sqr(gamma, gamma);
  ctx->felem_mul(y_out, alpha, y_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sub(y_out, y_out, gamma);
}

// mixed promises that the second point is affine, so z2 must be the field's one or zero for
// infinity. z2 is still read in that case, by the zero test and the final selection. Results go
// through locals, so the output may be the first input, as the multiplications below need.
void ec_nistp_point_add(const EC_NISTP_METHODS* ctx, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3,
                        const BN_ULONG* x1, const BN_ULONG* y1, const BN_ULONG* z1, int mixed,
                        const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2) {
  BN_ULONG x_out[kMaxLimbs], y_out[kMaxLimbs], z_out[kMaxLimbs];
  BN_ULONG z1z1[kMaxLimbs], z2z2[kMaxLimbs], u1[kMaxLimbs], u2[kMaxLimbs], s1[kMaxLimbs];
  BN_ULONG s2[kMaxLimbs], two_z1z2[kMaxLimbs], h[kMaxLimbs], r[kMaxLimbs], i[kMaxLimbs];
  BN_ULONG j[kMaxLimbs], v[kMaxLimbs], t[kMaxLimbs];
  const BN_ULONG z1nz = ctx->felem_nz(z1);
  const BN_ULONG z2nz = ctx->felem_nz(z2);
  ctx->felem_sqr(z1z1, z1);
  if (!mixed) {
    ctx->felem_sqr(z2z2, z2);
    ctx->felem_mul(u1, x1, z2z2);
    ctx->felem_add(two_z1z2, z1, z2);
    ctx->felem_sqr(two_z1z2, two_z1z2);
    ctx->felem_sub(two_z1z2, two_z1z2, z1z1);
    ctx->felem_sub(two_z1z2, two_z1z2, z2z2);
    ctx->felem_mul(s1, z2, z2z2);
    ctx->felem_mul(s1, s1, y1);
  } else {
    // With Z2 = 1 the scaled values are X1 and Y1 themselves, and 2·Z1·Z2 is 2·Z1.
    copy_limbs(ctx, u1, x1);
    ctx->felem_add(two_z1z2, z1, z1);
    copy_limbs(ctx, s1, y1);
  }
  ctx->felem_mul(u2, x2, z1z1);
  ctx->felem_sub(h, u2, u1);
  const BN_ULONG xneq = ctx->felem_nz(h);
  ctx->felem_mul(z_out, h, two_z1z2);
  ctx->felem_mul(t, z1, z1z1);
  ctx->felem_mul(s2, y2, t);
  ctx->felem_sub(r, s2, s1);
  ctx->felem_add(r, r, r);
  const BN_ULONG yneq = ctx->felem_nz(r);
  // Equal finite inputs: the formulas would give zero, so double instead. The only
  // branch on the inputs.
  if (!xneq && !yneq && z1nz && z2nz) {
    ec_nistp_point_double(ctx, x3, y3, z3, x1, y1, z1);
    return;
  }
  ctx->felem_add(i, h, h);
  ctx->felem_sqr(i, i);
  ctx->felem_mul(j, h, i);
  ctx->felem_mul(v, u1, i);
  ctx->felem_sqr(x_out, r);
  ctx->felem_sub(x_out, x_out, j);
  ctx->felem_sub(x_out, x_out, v);
  ctx->felem_sub(x_out, x_out, v);
  ctx->felem_sub(y_out, v, x_out);
  ctx->felem_mul(y_out, y_out, r);
  ctx->felem_mul(s1, s1, j);
  ctx->felem_sub(y_out, y_out, s1);
  ctx->felem_sub(y_out, y_out, s1);
  // felem_nz promises no more than nonzero here, so nz_mask widens it to a full mask before the
  // selection.
  const BN_ULONG z1_zero = ~nz_mask(z1nz), z2_zero = ~nz_mask(z2nz);
  // If the first point is infinity the second replaces the result; the next three lines return the
  // first point if the second is infinity.
  select_limbs(ctx, x_out, z1_zero, x2, x_out);
  select_limbs(ctx, y_out, z1_zero, y2, y_out);
  select_limbs(ctx, z_out, z1_zero, z2, z_out);
  select_limbs(ctx, x3, z2_zero, x1, x_out);
  select_limbs(ctx, y3, z2_zero, y1, y_out);
  select_limbs(ctx, z3, z2_zero, z1, z_out);
}

// Digit i weighs 32^i. Digits whose index has the same remainder mod 4 are handled in one pass,
// and the subtable for i >> 2 already contains the factor 2^(20·(i >> 2)), since 32^4 = 2^20. Four
// passes therefore need just 15 doublings in all.
void ec_nistp_scalar_mul_base(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                              BN_ULONG* z_out, const BN_ULONG* scalar) {
  const size_t L = ctx->felem_limbs;
  const size_t n = (ctx->felem_bits + 4) / 5;
  int16_t digits[105];
  scalar_rwnaf(digits, scalar, ctx->felem_bits);
  // Z = 0 makes the accumulator infinity, so the first addition simply takes over the table point.
  BN_ULONG ax[kMaxLimbs] = {}, ay[kMaxLimbs] = {}, az[kMaxLimbs] = {};
  BN_ULONG tx[kMaxLimbs] = {}, ty[kMaxLimbs] = {}, ny[kMaxLimbs];
  for (size_t pass = 4; pass-- > 0;) {
    if (pass != 3) {
      for (int k = 0; k < 5; k++) ctx->point_double(ax, ay, az, ax, ay, az);
    }
    // Starts at the highest index congruent to pass mod 4: with 77 digits, pass 3 starts at 75 and
    // pass 0 at 76. The break at i < 4 comes before i -= 4 could wrap, as i is unsigned.
    for (size_t i = pass + 4 * ((n - 1 - pass) / 4);; i -= 4) {
      const BN_ULONG sd = static_cast<BN_ULONG>(static_cast<int64_t>(digits[i]));
      const BN_ULONG neg = 0 - (sd >> 63);
      // Takes the absolute value through the sign mask and halves it to get the index: digit -25
      // gives 25 >> 1 = 12, the entry for 25.
      const BN_ULONG k = ((sd ^ neg) - neg) >> 1;
      const BN_ULONG* sub = ctx->g_pre_comp + (i >> 2) * 16 * 2 * L;
      // Reads all 16 entries and keeps the one where k == e, so the memory access pattern does not
      // depend on the digit. m is all ones only if k ^ e is 0.
      for (size_t e = 0; e < 16; e++) {
        const BN_ULONG m = 0 - (((k ^ e) - 1) >> 63);
        const BN_ULONG* entry = sub + e * 2 * L;
        for (size_t w = 0; w < L; w++) {
          tx[w] = (entry[w] & m) | (tx[w] & ~m);
          ty[w] = (entry[L + w] & m) | (ty[w] & ~m);
        }
      }
      // The negation is computed for every digit and chosen by mask, so the sign causes no branch.
      ctx->felem_neg(ny, ty);
      select_limbs(ctx, ty, neg, ny, ty);
      ctx->point_add(ax, ay, az, ax, ay, az, 1, tx, ty, ctx->felem_one);
      if (i < 4) break;
    }
  }
  // scalar_rwnaf made the scalar odd: take G away again when it was even.
  BN_ULONG gx[kMaxLimbs], gy[kMaxLimbs];
  // The first table entry is G itself. For scalar 6 the loop gave 7G, and adding -G gives 6G; the
  // sum is computed for odd scalars too and then dropped by mask.
  copy_limbs(ctx, gx, ctx->g_pre_comp);
  ctx->felem_neg(gy, ctx->g_pre_comp + L);
  BN_ULONG cx[kMaxLimbs], cy[kMaxLimbs], cz[kMaxLimbs];
  ctx->point_add(cx, cy, cz, ax, ay, az, 1, gx, gy, ctx->felem_one);
  const BN_ULONG odd = 0 - (scalar[0] & 1);
  select_limbs(ctx, x_out, odd, ax, cx);
  select_limbs(ctx, y_out, odd, ay, cy);
  select_limbs(ctx, z_out, odd, az, cz);
}

// Computes g_scalar·G + p_scalar·P in one run, so both scalars share the doublings. Digits are
// zero or odd, and most zero positions cost just the doubling.
void ec_nistp_scalar_mul_public(const EC_NISTP_METHODS* ctx, BN_ULONG* x_out, BN_ULONG* y_out,
                                BN_ULONG* z_out, const BN_ULONG* g_scalar, const BN_ULONG* p_x,
                                const BN_ULONG* p_y, const BN_ULONG* p_z,
                                const BN_ULONG* p_scalar) {
  const size_t L = ctx->felem_limbs;
  const size_t bits = ctx->felem_bits;
  BN_ULONG table[16 * 3 * kMaxLimbs];
  generate_table(ctx, table, p_x, p_y, p_z);
  int8_t p_wnaf[522] = {}, g_wnaf[522] = {};
  EC_ORDER_SCALAR ps, gs;
  std::memset(&ps, 0, sizeof(ps));
  std::memset(&gs, 0, sizeof(gs));
  std::memcpy(ps.words, p_scalar, L * sizeof(BN_ULONG));
  std::memcpy(gs.words, g_scalar, L * sizeof(BN_ULONG));
  ec_compute_wNAF(p_wnaf, &ps, bits, 5);
  ec_compute_wNAF(g_wnaf, &gs, bits, 5);
  BN_ULONG ny[kMaxLimbs];
  // Until the first nonzero digit there is no accumulator to double, so that digit's entry is
  // copied instead of added.
  bool skip = true;
  for (size_t i = bits + 1; i-- > 0;) {
    if (!skip) ctx->point_double(x_out, y_out, z_out, x_out, y_out, z_out);
    if (p_wnaf[i] != 0) {
      const int d = p_wnaf[i];
      const BN_ULONG* e = table + 3 * L * static_cast<size_t>(((d < 0 ? -d : d) - 1) / 2);
      // The sign is not looked at here: the leading nonzero digit of a nonnegative scalar is
      // positive.
      if (skip) {
        copy_limbs(ctx, x_out, e);
        copy_limbs(ctx, y_out, e + L);
        copy_limbs(ctx, z_out, e + 2 * L);
        skip = false;
      } else {
        const BN_ULONG* y = e + L;
        // -(x, y, z) is (x, -y, z). The negated y goes to ny so the table entry stays intact.
        if (d < 0) {
          ctx->felem_neg(ny, y);
          y = ny;
        }
        ctx->point_add(x_out, y_out, z_out, x_out, y_out, z_out, 0, e, y, e + 2 * L);
      }
    }
    if (g_wnaf[i] != 0) {
      const int d = g_wnaf[i];
      const BN_ULONG* e = ctx->g_pre_comp + 2 * L * static_cast<size_t>(((d < 0 ? -d : d) - 1) / 2);
      if (skip) {
        copy_limbs(ctx, x_out, e);
        copy_limbs(ctx, y_out, e + L);
        copy_limbs(ctx, z_out, ctx->felem_one);
        skip = false;
      } else {
        const BN_ULONG* y = e + L;
        if (d < 0) {
          ctx->felem_neg(ny, y);
          y = ny;
        }
        // Generator entries are affine, so the cheaper mixed form applies here, unlike for P's
        // Jacobian table.
        ctx->point_add(x_out, y_out, z_out, x_out, y_out, z_out, 1, e, y, ctx->felem_one);
      }
    }
  }
}

}  // namespace tazu_lc
