// Helpers of the big-number tests: owning handles, conversions to and from GMP (the
// oracle), and operands of many sizes that include the word-size edges.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontFree>;

inline BnPtr new_bn() { return BnPtr(BN_new()); }

// An mpz_t with a destructor.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const char* hex) { mpz_init_set_str(v_, hex, 16); }
  Mpz(const Mpz& o) { mpz_init_set(v_, o.v_); }
  Mpz& operator=(const Mpz& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  operator mpz_ptr() { return v_; }
  operator mpz_srcptr() const { return v_; }
  std::string hex() const {
    std::vector<char> buf(mpz_sizeinbase(v_, 16) + 2);
    mpz_get_str(buf.data(), 16, v_);
    return buf.data();
  }

 private:
  mpz_t v_;
};

// The value of a BIGNUM (its words up to its width, and its sign) as an mpz.
inline Mpz to_mpz(const BIGNUM* bn) {
  Mpz out;
  if (bn->width > 0) {
    mpz_import(out.get(), static_cast<size_t>(bn->width), -1, sizeof(BN_ULONG), 0, 0, bn->d);
  }
  if (bn->neg) mpz_neg(out.get(), out.get());
  return out;
}

inline Mpz words_to_mpz(const BN_ULONG* w, size_t n) {
  Mpz out;
  if (n > 0) mpz_import(out.get(), n, -1, sizeof(BN_ULONG), 0, 0, w);
  return out;
}

// A BIGNUM of the mpz's value, at its minimal width or (when `width` is larger) padded
// with zero words up to `width`.
inline BnPtr from_mpz(mpz_srcptr v, int width = 0) {
  BnPtr bn = new_bn();
  size_t count = 0;
  const size_t words = (mpz_sizeinbase(v, 2) + 63) / 64;
  const size_t n = words > static_cast<size_t>(width) ? words : static_cast<size_t>(width);
  EXPECT_TRUE(bn_wexpand(bn.get(), n == 0 ? 1 : n));
  std::memset(bn->d, 0, (n == 0 ? 1 : n) * sizeof(BN_ULONG));
  if (mpz_sgn(v) != 0) mpz_export(bn->d, &count, -1, sizeof(BN_ULONG), 0, 0, v);
  bn->width = static_cast<int>(n);
  bn->neg = mpz_sgn(v) < 0;
  if (mpz_sgn(v) == 0 && width == 0) bn->width = 0;
  return bn;
}

inline std::vector<BN_ULONG> mpz_to_words(mpz_srcptr v, size_t n) {
  std::vector<BN_ULONG> out(n, 0);
  size_t count = 0;
  EXPECT_LE((mpz_sizeinbase(v, 2) + 63) / 64, n);
  if (mpz_sgn(v) != 0) mpz_export(out.data(), &count, -1, sizeof(BN_ULONG), 0, 0, v);
  return out;
}

#define EXPECT_BN_EQ_MPZ(bn, mpz) EXPECT_EQ(to_mpz(bn).hex(), Mpz(mpz).hex())

// Deterministic operands: random values of a word count, plus the word-size edges.
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {
    gmp_randinit_mt(state_);
    gmp_randseed_ui(state_, seed);
  }
  ~Operands() { gmp_randclear(state_); }
  Operands(const Operands&) = delete;
  Operands& operator=(const Operands&) = delete;

  // A random non-negative number of exactly `bits` bits (0 gives zero); sometimes with
  // long runs of ones or zeros (rrandomb) which exercise carries.
  Mpz bits(unsigned nbits) {
    Mpz out;
    if (nbits == 0) return out;
    if (rng_() % 3 == 0) {
      mpz_rrandomb(out.get(), state_, nbits);
    } else {
      mpz_urandomb(out.get(), state_, nbits);
    }
    mpz_setbit(out.get(), nbits - 1);
    return out;
  }
  Mpz words(unsigned nwords) { return bits(nwords * 64 - static_cast<unsigned>(rng_() % 64)); }
  Mpz below(const Mpz& m) {
    Mpz out;
    mpz_urandomm(out.get(), state_, m.get());
    return out;
  }
  Mpz odd_words(unsigned nwords) {
    Mpz out = bits(nwords * 64 - static_cast<unsigned>(rng_() % 3 == 0 ? 0 : rng_() % 64));
    mpz_setbit(out.get(), 0);
    return out;
  }
  Mpz signed_words(unsigned nwords) {
    Mpz out = words(nwords);
    if (rng_() & 1) mpz_neg(out.get(), out.get());
    return out;
  }
  uint64_t next() { return rng_(); }

  // 0, 1, 2^64 - 1, 2^64, 2^64 + 1, 2^128 - 1, 2^128 and their negatives.
  static std::vector<Mpz> edges(bool with_negative) {
    std::vector<Mpz> out;
    for (const char* h :
         {"0", "1", "2", "ffffffffffffffff", "10000000000000000", "10000000000000001",
          "ffffffffffffffffffffffffffffffff", "100000000000000000000000000000000",
          "8000000000000000", "7fffffffffffffff"}) {
      out.emplace_back(h);
      if (with_negative && std::strcmp(h, "0") != 0) {
        Mpz neg(h);
        mpz_neg(neg.get(), neg.get());
        out.push_back(neg);
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  gmp_randstate_t state_;
};

// The error code the calling thread pushed last, as (library, reason).
inline std::pair<int, int> last_error() {
  const uint32_t e = ERR_peek_last_error();
  return {err_get_lib(e), err_get_reason(e)};
}

}  // namespace tazu_lc
