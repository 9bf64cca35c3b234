// AES-GCM and GHASH on AVX-512 with VAES and VPCLMULQDQ: the kernels of
// gcm_avx512_body.h over the processor's own 512-bit operations. GCM mode chooses them at
// run time (gcm_avx512_capable) and enters them only on a processor that has them.

#define TAZULC_GCM_NS gcm_native
// The operations first: the kernels below are written in them.
#include "crypto/fipsmodule/modes/gcm_avx512_ops_native.h"
// The kernels.
#include "crypto/fipsmodule/modes/gcm_avx512_body.h"

namespace tazu_lc {

void gcm_init_avx512(u128* h_table, const uint64_t h[2]) { gcm_native::kernel_init(h_table, h); }

void gcm_gmult_avx512(uint8_t* hash, const u128* h_table) {
  gcm_native::kernel_gmult(hash, h_table);
}

void gcm_ghash_avx512(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  gcm_native::kernel_ghash(hash, h_table, in, len);
}

void gcm_setiv_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                      size_t iv_len) {
  gcm_native::kernel_setiv(schedule, state, iv, iv_len);
}

void aes_gcm_encrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out) {
  gcm_native::kernel_crypt<true>(schedule, state, msg_partial, in, len, out);
}

void aes_gcm_decrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out) {
  gcm_native::kernel_crypt<false>(schedule, state, msg_partial, in, len, out);
}

}  // namespace tazu_lc
