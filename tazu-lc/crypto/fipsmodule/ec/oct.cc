// SEC 1 point encodings: compressed, uncompressed, hybrid and the single byte 0x00 of
// the point at infinity.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

// Converts points to and from their SEC 1 byte strings, whose first byte selects the form.
// Encoding turns a Jacobian point into affine coordinates and writes them at full field width;
// decoding dispatches on the first byte, checks the length and rebuilds the point, solving the
// curve equation for y when only x is given. Public entry points first check that point and group
// match. The lengths computed here drive both size queries and buffer checks, and 0 means failure.
size_t ec_point_byte_len(const EC_GROUP* g, int form) {
  const size_t len = ec_field_bytes(g);
  switch (form) {
    case kPointFormCompressed:
      return 1 + len;
    case kPointFormUncompressed:
    case kPointFormHybrid:
      return 1 + 2 * len;
    default:
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidForm);
      return 0;
  }
}

// Writes nothing until the capacity check has passed. Infinity must be handled by the caller,
// since an affine point cannot express it.
size_t ec_point_to_bytes(const EC_GROUP* g, const EC_AFFINE_POINT* p, int form, uint8_t* buf,
                         size_t capacity) {
  const size_t out_len = ec_point_byte_len(g, form);
  if (out_len == 0) return 0;
  if (out_len > capacity) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonBufferTooSmall);
    return 0;
  }
  size_t len;
  g->meth->felem_to_bytes(g, buf + 1, &len, &p->X);
  TAZULC_ASSERT(len == ec_field_bytes(g));
  if (form == kPointFormUncompressed) {
    g->meth->felem_to_bytes(g, buf + 1 + len, &len, &p->Y);
    buf[0] = static_cast<uint8_t>(form);
  } else {
    // Y goes to a local buffer because a compressed output has room for X only.
    uint8_t y[EC_MAX_BYTES];
    g->meth->felem_to_bytes(g, y, &len, &p->Y);
    // The last big-endian byte holds the parity of y, so a hybrid tag of 6 becomes 7 for odd y.
    buf[0] = static_cast<uint8_t>(form + (y[len - 1] & 1));
    if (form == kPointFormHybrid) std::memcpy(buf + 1 + len, y, len);
  }
  return out_len;
}

size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point, int form, uint8_t* buf,
                          size_t capacity, BN_CTX*) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  // Must come before the affine conversion, which infinity does not have. The result is one byte
  // whatever form was asked for.
  if (ec_point_is_at_infinity(group, &point->raw)) {
    if (buf == nullptr) return 1;
    if (capacity < 1) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonBufferTooSmall);
      return 0;
    }
    buf[0] = 0;
    return 1;
  }
  if (buf == nullptr) return ec_point_byte_len(group, form);
  EC_AFFINE_POINT affine;
  if (!group->meth->point_get_affine_coordinates(group, &point->raw, &affine.X, &affine.Y)) {
    return 0;
  }
  return ec_point_to_bytes(group, &affine, form, buf, capacity);
}

int EC_POINT_point2cbb(CBB* out, const EC_GROUP* group, const EC_POINT* point, int form,
                       BN_CTX* ctx) {
  // The first pass only measures; the second fills the reserved space and must return the same
  // length.
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, ctx);
  if (len == 0) return 0;
  uint8_t* p;
  return CBB_add_space(out, &p, len) && EC_POINT_point2oct(group, point, form, p, len, ctx) == len;
}

namespace {

int point_from_uncompressed(const EC_GROUP* g, EC_AFFINE_POINT* out, const uint8_t* in,
                            size_t len) {
  const size_t flen = ec_field_bytes(g);
  // For P-256 the length must be 1 + 2·32 = 65.
  if (len != 1 + 2 * flen || in[0] != kPointFormUncompressed) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidEncoding);
    return 0;
  }
  EC_FIELD_ELEMENT x, y;
  return g->meth->felem_from_bytes(g, &x, in + 1, flen) &&
         g->meth->felem_from_bytes(g, &y, in + 1 + flen, flen) &&
         ec_point_set_affine_coordinates(g, out, &x, &y);
}

}  // namespace

int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf, size_t len,
                       BN_CTX* ctx) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  if (len == 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonBufferTooSmall);
    return 0;
  }
  const size_t flen = ec_field_bytes(group);
  const uint8_t first = buf[0];
  if (first == 0) {
    if (len != 1) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidEncoding);
      return 0;
    }
    std::memset(&point->raw, 0, sizeof(point->raw));
    return 1;
  }
  // Tag 5 is sent on to point_from_uncompressed, which rejects it because only 4 is accepted
  // there.
  if (first == 6 || first == 7 || first == 4 || first == 5) {
    EC_AFFINE_POINT affine;
    int ok;
    if (first == 6 || first == 7) {
      // The length is tested first, so buf[len - 1] is certain to be the last byte of Y when its
      // parity is compared with the tag.
      if (len != 1 + 2 * flen || (first & 1) != (buf[len - 1] & 1)) {
        TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidEncoding);
        ok = 0;
      } else {
        EC_FIELD_ELEMENT x, y;
        ok = group->meth->felem_from_bytes(group, &x, buf + 1, flen) &&
             group->meth->felem_from_bytes(group, &y, buf + 1 + flen, flen) &&
             ec_point_set_affine_coordinates(group, &affine, &x, &y);
      }
    } else {
      ok = point_from_uncompressed(group, &affine, buf, len);
    }
    if (!ok) {
      ec_set_to_safe_point(group, &point->raw);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->raw, &affine);
    return 1;
  }
  if ((first == 2 || first == 3) && len == 1 + flen) {
    BN_CTX* new_ctx = nullptr;
    if (ctx == nullptr) {
      ctx = new_ctx = BN_CTX_new();
      if (ctx == nullptr) return 0;
    }
    // new_ctx stays null when the caller supplied ctx, so only a context created here is freed
    // below.
    BN_CTX_start(ctx);
    BIGNUM* x = BN_CTX_get(ctx);
    int ret = 0;
    if (x != nullptr && BN_bin2bn(buf + 1, flen, x) != nullptr) {
      // Rejects x >= p instead of reducing it, so two encodings cannot name the same point.
      if (BN_ucmp(x, &group->field.N) >= 0) {
        TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidEncoding);
      } else {
        ret = EC_POINT_set_compressed_coordinates_GFp(group, point, x, first & 1, ctx);
      }
    }
    BN_CTX_end(ctx);
    BN_CTX_free(new_ctx);
    return ret;
  }
  TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidEncoding);
  return 0;
}

int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                            int y_bit, BN_CTX* ctx) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  const BIGNUM* p = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, p) >= 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidCompressedPoint);
    return 0;
  }
  // Empties the error queue so that the error examined after BN_mod_sqrt comes from this call.
  // Errors queued earlier by the caller are lost.
  ERR_clear_error();
  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *a = BN_CTX_get(ctx), *b = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
  BIGNUM *rhs = BN_CTX_get(ctx), *y = BN_CTX_get(ctx);
  // Testing y alone is enough: once BN_CTX_get fails, later calls on that context fail too.
  if (y == nullptr || !ec_felem_to_bignum(group, a, &group->a) ||
      !ec_felem_to_bignum(group, b, &group->b) || !BN_mod_sqr(t, x, p, ctx) ||
      !BN_mod_mul(rhs, t, x, p, ctx)) {
    goto end;
  }
  // Builds x^3 + a·x + b. The modular additions need inputs already below p, which the range check
  // on x ensures.
  if (group->a_is_minus3) {
    if (!bn_mod_add_consttime(t, x, x, p, ctx) || !bn_mod_add_consttime(t, t, x, p, ctx) ||
        !bn_mod_sub_consttime(rhs, rhs, t, p, ctx)) {
      goto end;
    }
  } else if (!BN_mod_mul(t, a, x, p, ctx) || !bn_mod_add_consttime(rhs, rhs, t, p, ctx)) {
    goto end;
  }
  if (!bn_mod_add_consttime(rhs, rhs, b, p, ctx)) goto end;
  if (BN_mod_sqrt(y, rhs, p, ctx) == nullptr) {
    const uint32_t err = ERR_peek_last_error();
    // The top byte is the library and the low 12 bits the reason. No square root means x is not on
    // the curve, a bad input rather than an internal failure.
    if ((err >> 24) == static_cast<uint32_t>(kErrLibBn) &&
        (err & 0xfff) == static_cast<uint32_t>(kBnReasonNotASquare)) {
      ERR_clear_error();
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidCompressedPoint);
    } else {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonBnLib);
    }
    goto end;
  }
  // The roots are y and p - y, and p is odd, so exactly one is odd. With p = 7, root 2 and y_bit
  // 1, y becomes 5.
  if (static_cast<int>(BN_is_odd(y)) != (y_bit & 1)) {
    // Zero is its own negative, so an odd y cannot be had.
    if (BN_is_zero(y)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidCompressionBit);
      goto end;
    }
    if (!BN_usub(y, p, y)) goto end;
  }
  ret = EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);
end:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

}  // namespace tazu_lc
