// Shared pieces of the Curve25519 tests: the two kernel forms as tables of function
// pointers, an OpenSSL BIGNUM oracle for field and scalar values, and a slow affine
// edwards25519 reference built on it.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tazu_lc::test {

using W4 = std::array<uint64_t, 4>;
using W8 = std::array<uint64_t, 8>;

// The field prime 2^255 - 19 and the all-ones value, as four 64-bit words.
constexpr W4 kP = {0xffffffffffffffedull, ~0ull, ~0ull, 0x7fffffffffffffffull};
constexpr W4 kOnes = {~0ull, ~0ull, ~0ull, ~0ull};

// Whether this processor can run the MULX/ADCX/ADOX forms (whatever the capability
// words say: the kernels are called directly).
bool cpu_has_bmi2_adx();

// The kernels of one form.
struct KernelForm {
  const char* name;
  void (*x25519)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*x25519base)(uint64_t*, const uint64_t*);
  void (*madd_n25519)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
  uint64_t (*decode)(uint64_t*, const uint8_t*);
  void (*scalarmulbase)(uint64_t*, const uint64_t*);
  void (*scalarmuldouble)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
};
// The forms this processor runs: "_alt" always, the plain-named one with BMI2 and ADX.
std::vector<KernelForm> runnable_forms();

// OpenSSL BIGNUM oracle.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
Bn bn_from_words(const uint64_t* w, size_t n);
Bn bn_from_dec(const char* dec);
Bn bn_from_hex(const char* hex);
// The value as n words; it must fit.
std::vector<uint64_t> words_from_bn(const BIGNUM* b, size_t n);
const BIGNUM* bn_p();      // 2^255 - 19
const BIGNUM* bn_order();  // n_25519
BN_CTX* bn_ctx();          // one per thread
W4 w4(const BIGNUM* b);
Bn bn_mod(const BIGNUM* a, const BIGNUM* m);
Bn bn_mod_mul(const BIGNUM* a, const BIGNUM* b, const BIGNUM* m);

// Affine edwards25519 reference (coordinates fully reduced).
struct RefPoint {
  W4 x{}, y{};
  bool operator==(const RefPoint& o) const { return x == o.x && y == o.y; }
};
RefPoint ref_base();
RefPoint ref_neutral();
RefPoint ref_add(const RefPoint& a, const RefPoint& b);
RefPoint ref_neg(const RefPoint& a);
// k * pt for a k of any number of words (double and add).
RefPoint ref_mul(const uint64_t* k, size_t words, const RefPoint& pt);
RefPoint ref_from_words(const uint64_t* xy);  // x then y, eight words
// (1 + y) / (1 - y), the Montgomery u-coordinate of a point.
W4 ref_u_of(const RefPoint& pt);

// Random words, half of them drawn from values near the edges (0, 1, p, 2^255, 2^256).
W4 edgy_words(std::mt19937_64& rng);
W4 random_words(std::mt19937_64& rng);

std::string hex_of(const uint8_t* data, size_t len);
template <class T, size_t N>
std::string hex_of(const std::array<T, N>& a) {
  return hex_of(reinterpret_cast<const uint8_t*>(a.data()), sizeof(T) * N);
}

}  // namespace tazu_lc::test
