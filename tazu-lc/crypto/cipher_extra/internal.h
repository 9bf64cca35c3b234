// The combined ChaCha20-Poly1305 kernels behind the AEAD of e_chacha20poly1305.cc.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// The 64-byte parameter block the AEAD fills and the kernels read; the tag comes back in
// its first 16 bytes.
union chacha20_poly1305_params {
  struct {
    uint8_t key[32];
    uint32_t counter;  // always 0
    uint8_t nonce[12];
    const uint8_t* extra_ciphertext;  // seal only: the encrypted extra input
    uint64_t extra_ciphertext_len;
  } in;
  struct {
    uint8_t tag[16];
  } out;
};
static_assert(sizeof(chacha20_poly1305_params) == 64, "parameter block layout");

// One pass over the data: encrypt (decrypt) and authenticate. The caller gates them on
// SSE4.1; inside, AVX2 with BMI2 selects the 256-bit body.
void chacha20_poly1305_seal(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_params* params)
    TAZULC_EXPORT(chacha20_poly1305_seal);
void chacha20_poly1305_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_params* params)
    TAZULC_EXPORT(chacha20_poly1305_open);

}  // namespace tazu_lc
