// Run-time choice of the AES implementation: AES-NI, else the SSSE3 vector-permute
// code, else the bitsliced portable code.

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

// Sends key setup and single-block calls to one of three AES implementations, testing the
// processor's capabilities on every call. Nothing here records which one built a schedule, so all
// three functions must test in the same order for setup and use to agree.
int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return -2;
  }
  if (aes_hw_capable()) {
    return aes_hw_set_encrypt_key(key, bits, schedule);
  }
  if (vpaes_capable()) {
    return vpaes_set_encrypt_key(key, bits, schedule);
  }
  return aes_nohw_set_encrypt_key(key, bits, schedule);
}

int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return -2;
  }
  if (aes_hw_capable()) {
    // This schedule is reversed and passed through InvMixColumns, so it cannot serve encryption.
    return aes_hw_set_decrypt_key(key, bits, schedule);
  }
  if (vpaes_capable()) {
    return vpaes_set_decrypt_key(key, bits, schedule);
  }
  // The bitsliced decryption runs on the encryption schedule.
  return aes_nohw_set_encrypt_key(key, bits, schedule);
}

// `enc` must match the setter that built the schedule.
void AES_ecb_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule, int enc) {
  TAZULC_ASSERT_TEXT(in && out && schedule, "in && out && key");
  // The branches below compare only with kAesEncrypt, so any other value would decrypt.
  TAZULC_ASSERT_TEXT((kAesEncrypt == enc) || (kAesDecrypt == enc),
                     "(AES_ENCRYPT == enc) || (AES_DECRYPT == enc)");
  if (aes_hw_capable()) {
    enc == kAesEncrypt ? aes_hw_encrypt(in, out, schedule) : aes_hw_decrypt(in, out, schedule);
  } else if (vpaes_capable()) {
    enc == kAesEncrypt ? vpaes_encrypt(in, out, schedule) : vpaes_decrypt(in, out, schedule);
  } else {
    enc == kAesEncrypt ? aes_nohw_encrypt(in, out, schedule) : aes_nohw_decrypt(in, out, schedule);
  }
}

}  // namespace tazu_lc
