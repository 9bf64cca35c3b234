// AES-GCM and GHASH on VAES and VPCLMULQDQ with 256-bit registers (AVX2, no AVX-512): the
// kernels of gcm_avx512_body.h over pairs of YMM registers (gcm_vaes256_ops.h), two
// blocks per register. The hash-key table, the counter form and the pending block are
// those of the AVX-512 kernels. GCM mode chooses these at run time
// (gcm_vaes_avx2_capable) and enters them only on a processor that has them.

#include <cstring>

#define TAZULC_GCM_NS gcm_vaes256
#define TAZULC_GCM_TARGET \
  __attribute__((target("avx2,vaes,vpclmulqdq,aes,pclmul,popcnt,ssse3,sse4.1")))
// The operations first: the kernels below are written in them.
#include "crypto/fipsmodule/modes/gcm_vaes256_ops.h"
// The kernels.
#include "crypto/fipsmodule/modes/gcm_avx512_body.h"

namespace tazu_lc {

namespace {

// Optimised, the kernels keep their vectors in registers and spill none of the stack
// powers. A build without optimisation (the sanitizer builds, which leave NDEBUG unset)
// keeps the body's vector arrays in memory, so copies of the powers lie in the kernel's
// dead stack after it returns: there the calls that may have built the powers zero that
// stack as well, as deep as those builds' frames go.
#if defined(NDEBUG)
constexpr size_t kScrubBytes = 0;
#else
constexpr size_t kScrubBytes = 64 * 1024;
#endif

__attribute__((noinline)) void scrub_dead_stack() {
  uint8_t area[kScrubBytes > 0 ? kScrubBytes : 1];
  std::memset(area, 0, sizeof(area));
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

inline void after_powers(size_t len) {
  if (kScrubBytes > 0 && len > 256) {
    scrub_dead_stack();
  }
}

}  // namespace

void gcm_init_vaes_avx2(u128* h_table, const uint64_t h[2]) {
  gcm_vaes256::kernel_init(h_table, h);
}

void gcm_gmult_vaes_avx2(uint8_t* hash, const u128* h_table) {
  gcm_vaes256::kernel_gmult(hash, h_table);
}

void gcm_ghash_vaes_avx2(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  gcm_vaes256::kernel_ghash(hash, h_table, in, len);
  after_powers(len);
}

void gcm_setiv_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                         size_t iv_len) {
  gcm_vaes256::kernel_setiv(schedule, state, iv, iv_len);
  after_powers(iv_len);
}

void aes_gcm_encrypt_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                               uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out) {
  gcm_vaes256::kernel_crypt<true>(schedule, state, msg_partial, in, len, out);
  after_powers(len);
}

void aes_gcm_decrypt_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                               uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out) {
  gcm_vaes256::kernel_crypt<false>(schedule, state, msg_partial, in, len, out);
  after_powers(len);
}

}  // namespace tazu_lc
