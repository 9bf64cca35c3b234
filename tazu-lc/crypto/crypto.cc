// Library-wide entry points.

#include "crypto/internal.h"

namespace tazu_lc {

// Capability detection runs from the load-time initialiser; nothing is left to do here.
void CRYPTO_library_init() {}

int FIPS_mode() { return 0; }

}  // namespace tazu_lc
