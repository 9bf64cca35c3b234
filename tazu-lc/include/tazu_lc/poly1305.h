// The Poly1305 one-time authenticator of RFC 8439, incremental.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// Caller-provided state; no alignment needed.
using poly1305_state = uint8_t[512];

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32])
    TAZULC_EXPORT(CRYPTO_poly1305_init);
// Any split of the message into updates gives the same tag.
void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(CRYPTO_poly1305_update);
// Writes the 16-byte tag; the state then needs a new init.
void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16])
    TAZULC_EXPORT(CRYPTO_poly1305_finish);

}  // namespace tazu_lc
