// The operating system's random source on Linux: getrandom(2), which blocks only until
// the kernel's pool has been initialised once after boot.

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "crypto/fipsmodule/rand/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

void CRYPTO_sysrand(uint8_t* out, size_t len) {
  while (len > 0) {
    const ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "getrandom failed.\n");
      std::fflush(stderr);
      std::abort();
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
}

}  // namespace tazu_lc
