// The emulated copy of the AVX-512 GCM kernels (see gcm_avx512_emulated.h).

#include "tests/cipher/gcm_avx512_emulated.h"

#include <cstring>

#define TAZULC_GCM_NS gcm_emulated
// The operations first: the kernels below are written in them.
#include "tests/cipher/gcm_avx512_ops_emulated.h"
// The kernels.
#include "crypto/fipsmodule/modes/gcm_avx512_body.h"

namespace tazu_lc::gcm_emulated {

namespace {

// The emulation keeps its 512-bit values in memory where the native copy keeps them in
// registers, so its temporaries derived from the stack powers lie in its own dead stack:
// after a call that may have built the powers, that stack is zeroed as well.
constexpr size_t kScrubBytes = 64 * 1024;

__attribute__((noinline)) void scrub_dead_stack() {
  uint8_t area[kScrubBytes];
  std::memset(area, 0, sizeof(area));
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace

void init_avx512(u128* h_table, const uint64_t h[2]) { kernel_init(h_table, h); }

void gmult_avx512(uint8_t* hash, const u128* h_table) { kernel_gmult(hash, h_table); }

void ghash_avx512(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  kernel_ghash(hash, h_table, in, len);
  if (len > 256) {
    scrub_dead_stack();
  }
}

void setiv_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                  size_t iv_len) {
  kernel_setiv(schedule, state, iv, iv_len);
  if (iv_len > 256) {
    scrub_dead_stack();
  }
}

void encrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, uint32_t* msg_partial,
                    const uint8_t* in, size_t len, uint8_t* out) {
  kernel_crypt<true>(schedule, state, msg_partial, in, len, out);
  if (len > 256) {
    scrub_dead_stack();
  }
}

void decrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, uint32_t* msg_partial,
                    const uint8_t* in, size_t len, uint8_t* out) {
  kernel_crypt<false>(schedule, state, msg_partial, in, len, out);
  if (len > 256) {
    scrub_dead_stack();
  }
}

}  // namespace tazu_lc::gcm_emulated
