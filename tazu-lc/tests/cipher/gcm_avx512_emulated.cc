// The emulated copy of the AVX-512 GCM kernels (see gcm_avx512_emulated.h).

#include "tests/cipher/gcm_avx512_emulated.h"

#define TAZULC_GCM_NS gcm_emulated
#include "tests/cipher/gcm_avx512_ops_emulated.h"
#include "crypto/fipsmodule/modes/gcm_avx512_body.h"

namespace tazu_lc::gcm_emulated {

void init_avx512(u128 *h_table, const uint64_t h[2]) { kernel_init(h_table, h); }

void gmult_avx512(uint8_t *hash, const u128 *h_table) { kernel_gmult(hash, h_table); }

void ghash_avx512(uint8_t *hash, const u128 *h_table, const uint8_t *in, size_t len) {
  kernel_ghash(hash, h_table, in, len);
}

void setiv_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state, const uint8_t *iv,
                  size_t iv_len) {
  kernel_setiv(schedule, state, iv, iv_len);
}

void encrypt_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                    uint32_t *msg_partial, const uint8_t *in, size_t len, uint8_t *out) {
  kernel_crypt<true>(schedule, state, msg_partial, in, len, out);
}

void decrypt_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                    uint32_t *msg_partial, const uint8_t *in, size_t len, uint8_t *out) {
  kernel_crypt<false>(schedule, state, msg_partial, in, len, out);
}

}  // namespace tazu_lc::gcm_emulated
