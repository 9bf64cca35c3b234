// The ChaCha20 stream cipher of RFC 8439.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// XORs in_len bytes of the ChaCha20 key stream, starting at block `counter` under the
// 12-byte nonce, into in and writes the result to out. out must be in itself or not
// overlap it at all. Past block 2^32 - 1 the key stream wraps to block 0.
void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) TAZULC_EXPORT(CRYPTO_chacha_20);

}  // namespace tazu_lc
