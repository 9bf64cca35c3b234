// Run-time choice of the AES implementation: AES-NI when the capability words allow it,
// the portable constant-time code otherwise.

#include "crypto/internal.h"
#include "tazu_lc/aes.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

void aes_ctr_set_key(AES_KEY_SCHEDULE *schedule, AES_BLOCK_FN *out_block,
                     AES_CTR32_FN *out_ctr, const uint8_t *key, unsigned bits) {
  if (aes_hw_available()) {
    TAZULC_ASSERT(aes_hw_set_encrypt_key(key, bits, schedule) == 0);
    if (out_block != nullptr) {
      *out_block = aes_hw_encrypt;
    }
    if (out_ctr != nullptr) {
      *out_ctr = aes_hw_ctr32_encrypt_blocks;
    }
    return;
  }
  TAZULC_ASSERT(aes_nohw_set_encrypt_key(key, bits, schedule) == 0);
  if (out_block != nullptr) {
    *out_block = aes_nohw_encrypt;
  }
  if (out_ctr != nullptr) {
    *out_ctr = aes_nohw_ctr32_encrypt_blocks;
  }
}

int AES_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return -2;
  }
  if (aes_hw_available()) {
    return aes_hw_set_encrypt_key(key, bits, schedule);
  }
  return aes_nohw_set_encrypt_key(key, bits, schedule);
}

void AES_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY_SCHEDULE *schedule) {
  if (aes_hw_available()) {
    aes_hw_encrypt(in, out, schedule);
  } else {
    aes_nohw_encrypt(in, out, schedule);
  }
}

}  // namespace tazu_lc
