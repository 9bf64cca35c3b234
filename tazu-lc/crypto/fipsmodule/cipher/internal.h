// Helpers the AEAD implementations share with the generic interface.
#pragma once

#include "tazu_lc/aead.h"

namespace tazu_lc {

// The cleanup hooks' work: wipes the algorithm's state (its key schedule or raw key) and
// the context's tag length.
void aead_wipe_state(EVP_AEAD_CTX* ctx) TAZULC_EXPORT(aead_wipe_state);

}  // namespace tazu_lc
