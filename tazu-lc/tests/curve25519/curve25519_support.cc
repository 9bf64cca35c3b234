/*
 * Supplies kernel tables, BIGNUM conversions, a slow affine point model and test inputs for
 * checking the Curve25519 kernels. Values travel as 64-bit words, least significant first, become
 * BIGNUMs for the arithmetic, and come back through w4, which throws if one does not fit. Scalar
 * multiplication is repeated ref_add, whose results are reduced mod p so that points can be
 * compared word for word. The prime, the order and the curve constant are built once on first use,
 * while the BIGNUM scratch context is per thread.
 */
#include "curve25519_support.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "crypto/curve25519/internal.h"

namespace tazu_lc::test {

bool cpu_has_bmi2_adx() { return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx"); }

std::vector<KernelForm> runnable_forms() {
  // Entries are matched to KernelForm by position. x25519base and scalarmulbase share one
  // signature, as do madd_n25519 and scalarmuldouble, so swapping either pair would still compile.
  std::vector<KernelForm> forms = {
      {"alt", curve25519_x25519_alt, curve25519_x25519base_alt, bignum_madd_n25519_alt,
       edwards25519_decode_alt, edwards25519_scalarmulbase_alt, edwards25519_scalarmuldouble_alt}};
  if (cpu_has_bmi2_adx()) {
    forms.push_back({"bmi2_adx", curve25519_x25519, curve25519_x25519base, bignum_madd_n25519,
                     edwards25519_decode, edwards25519_scalarmulbase,
                     edwards25519_scalarmuldouble});
  }
  return forms;
}

Bn bn_from_words(const uint64_t* w, size_t n) {
  std::vector<uint8_t> le(8 * n);
  // A plain copy yields little-endian bytes because the host is little-endian x86.
  std::memcpy(le.data(), w, le.size());
  return Bn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
}

Bn bn_from_dec(const char* dec) {
  BIGNUM* b = nullptr;
  // With b null, OpenSSL allocates the number, and the returned Bn then owns it.
  BN_dec2bn(&b, dec);
  return Bn(b);
}

Bn bn_from_hex(const char* hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  return Bn(b);
}

std::vector<uint64_t> words_from_bn(const BIGNUM* b, size_t n) {
  std::vector<uint8_t> le(8 * n);
  // The sign is tested separately because the byte export writes only the magnitude; a value too
  // long for 8 * n bytes makes it return -1.
  if (BN_is_negative(b) || BN_bn2lebinpad(b, le.data(), static_cast<int>(le.size())) < 0) {
    throw std::runtime_error("value does not fit");
  }
  std::vector<uint64_t> w(n);
  std::memcpy(w.data(), le.data(), le.size());
  return w;
}

W4 w4(const BIGNUM* b) {
  const std::vector<uint64_t> v = words_from_bn(b, 4);
  return {v[0], v[1], v[2], v[3]};
}

const BIGNUM* bn_p() {
  static const Bn p =
      bn_from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  return p.get();
}

const BIGNUM* bn_order() {
  static const Bn n =
      bn_from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return n.get();
}

BN_CTX* bn_ctx() {
  struct Holder {
    BN_CTX* ctx = BN_CTX_new();
    ~Holder() { BN_CTX_free(ctx); }
  };
  // Reused by every call on the thread and freed when the thread ends, so callers must not free
  // it.
  thread_local Holder holder;
  return holder.ctx;
}

Bn bn_mod(const BIGNUM* a, const BIGNUM* m) {
  Bn r(BN_new());
  BN_nnmod(r.get(), a, m, bn_ctx());
  return r;
}

Bn bn_mod_mul(const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  Bn r(BN_new());
  BN_mod_mul(r.get(), a, b, m, bn_ctx());
  return r;
}

namespace {

Bn bn_of(const W4& w) { return bn_from_words(w.data(), 4); }

// Computes d = -121665/121666 mod p: invert 121666, multiply by 121665, then subtract from p.
Bn curve_d() {
  Bn d(BN_new()), inv(BN_new()), t(BN_new());
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(inv.get(), t.get(), bn_p(), bn_ctx());
  BN_set_word(t.get(), 121665);
  BN_mod_mul(d.get(), t.get(), inv.get(), bn_p(), bn_ctx());
  BN_mod_sub(d.get(), bn_p(), d.get(), bn_p(), bn_ctx());
  return d;
}

}  // namespace

RefPoint ref_neutral() { return RefPoint{{0, 0, 0, 0}, {1, 0, 0, 0}}; }

RefPoint ref_base() {
  RefPoint b;
  b.x = w4(bn_from_hex("216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a").get());
  b.y = w4(bn_from_hex("6666666666666666666666666666666666666666666666666666666666666658").get());
  return b;
}

// The affine addition law with real inversions. Since d is not a square mod p, neither denominator
// is zero for points on the curve, so doubling and adding the neutral point need no special case.
RefPoint ref_add(const RefPoint& a, const RefPoint& b) {
  static const Bn d = curve_d();
  const BIGNUM* p = bn_p();
  BN_CTX* ctx = bn_ctx();
  Bn x1 = bn_of(a.x), y1 = bn_of(a.y), x2 = bn_of(b.x), y2 = bn_of(b.y);
  Bn t(BN_new()), u(BN_new()), num(BN_new()), den(BN_new()), x3(BN_new()), y3(BN_new());
  BN_mod_mul(t.get(), x1.get(), x2.get(), p, ctx);
  BN_mod_mul(u.get(), y1.get(), y2.get(), p, ctx);
  Bn dxy(BN_new());
  // Both denominators need this product, so it is kept apart from t and u, which are overwritten
  // for x3.
  BN_mod_mul(dxy.get(), t.get(), u.get(), p, ctx);
  BN_mod_mul(dxy.get(), dxy.get(), d.get(), p, ctx);
  // y3 = (y1 y2 + x1 x2) / (1 - d x1 x2 y1 y2)
  BN_mod_add(num.get(), u.get(), t.get(), p, ctx);
  BN_mod_sub(den.get(), BN_value_one(), dxy.get(), p, ctx);
  BN_mod_inverse(den.get(), den.get(), p, ctx);
  BN_mod_mul(y3.get(), num.get(), den.get(), p, ctx);
  // x3 = (x1 y2 + y1 x2) / (1 + d x1 x2 y1 y2)
  BN_mod_mul(t.get(), x1.get(), y2.get(), p, ctx);
  BN_mod_mul(u.get(), y1.get(), x2.get(), p, ctx);
  BN_mod_add(num.get(), t.get(), u.get(), p, ctx);
  BN_mod_add(den.get(), BN_value_one(), dxy.get(), p, ctx);
  BN_mod_inverse(den.get(), den.get(), p, ctx);
  BN_mod_mul(x3.get(), num.get(), den.get(), p, ctx);
  return RefPoint{w4(x3.get()), w4(y3.get())};
}

// Negates x only; x = 0 gives p - 0, which reduces back to 0.
RefPoint ref_neg(const RefPoint& a) {
  Bn x = bn_of(a.x);
  Bn r(BN_new());
  BN_mod_sub(r.get(), bn_p(), x.get(), bn_p(), bn_ctx());
  BN_nnmod(r.get(), r.get(), bn_p(), bn_ctx());
  return RefPoint{w4(r.get()), a.y};
}

// Scans from the top bit down: k = 5 (binary 101) gives P, 2P, then 4P + P. Leading zero bits just
// double the neutral point, and k = 0 returns it.
RefPoint ref_mul(const uint64_t* k, size_t words, const RefPoint& pt) {
  RefPoint acc = ref_neutral();
  for (size_t bit = 64 * words; bit-- > 0;) {
    acc = ref_add(acc, acc);
    if ((k[bit / 64] >> (bit % 64)) & 1) acc = ref_add(acc, pt);
  }
  return acc;
}

// Copies without reducing, so coordinates at or above p would not compare equal to reduced ones.
RefPoint ref_from_words(const uint64_t* xy) {
  RefPoint r;
  std::memcpy(r.x.data(), xy, 32);
  std::memcpy(r.y.data(), xy + 4, 32);
  return r;
}

// Needs y other than 1, where the denominator has no inverse. For the base point y = 4/5, giving
// (9/5)/(1/5) = 9.
W4 ref_u_of(const RefPoint& pt) {
  const BIGNUM* p = bn_p();
  Bn y = bn_of(pt.y);
  Bn num(BN_new()), den(BN_new()), u(BN_new());
  BN_mod_add(num.get(), BN_value_one(), y.get(), p, bn_ctx());
  BN_mod_sub(den.get(), BN_value_one(), y.get(), p, bn_ctx());
  BN_mod_inverse(den.get(), den.get(), p, bn_ctx());
  BN_mod_mul(u.get(), num.get(), den.get(), p, bn_ctx());
  return w4(u.get());
}

W4 random_words(std::mt19937_64& rng) { return {rng(), rng(), rng(), rng()}; }

W4 edgy_words(std::mt19937_64& rng) {
  static const W4 kEdges[] = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {0xffffffffffffffedull, ~0ull, ~0ull, 0x7fffffffffffffffull},  // p
      {0xffffffffffffffecull, ~0ull, ~0ull, 0x7fffffffffffffffull},  // p - 1
      {0xffffffffffffffeeull, ~0ull, ~0ull, 0x7fffffffffffffffull},  // p + 1
      {0, 0, 0, 0x8000000000000000ull},                              // 2^255
      {~0ull, ~0ull, ~0ull, 0x7fffffffffffffffull},                  // 2^255 - 1
      {0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull},                  // 2p
      {~0ull, ~0ull, ~0ull, ~0ull},                                  // 2^256 - 1
  };
  W4 w = random_words(rng);
  switch (rng() % 4) {
    case 0:
      return w;
    case 1: {  // an edge value, perhaps nudged in its low word
      W4 e = kEdges[rng() % std::size(kEdges)];
      // Flips bits in the lowest byte only, so the value stays within 255 of the edge.
      if (rng() & 1) e[0] ^= rng() & 0xff;
      return e;
    }
    case 2:  // long runs of ones or zeros
      // Each word is either 57 to 64 one bits or a value below 256.
      for (auto& x : w) x = (rng() & 1) ? ~0ull >> (rng() % 8) : rng() & 0xff;
      return w;
    default:
      // Clears bit 255, keeping the value below 2^255.
      w[3] &= 0x7fffffffffffffffull;
      return w;
  }
}

std::string hex_of(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; i++) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

}  // namespace tazu_lc::test
