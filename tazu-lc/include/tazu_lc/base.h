// Common ground of every tazu-lc header: the versioned symbol prefix and the namespace.
//
// Each exported function and global keeps its familiar name inside namespace tazu_lc,
// while its linker symbol carries the prefix "tazu_lc_0_29_0_". Two things follow: two
// builds of the library with different versions can live in one process, and a program
// (or a test) can include OpenSSL's headers and link libcrypto beside ours without any
// clash of names or symbols.
#pragma once

#include <cstddef>
#include <cstdint>

#define TAZULC_SYMBOL_PREFIX "tazu_lc_0_29_0_"

// Put after a declarator: `int CBB_init(CBB *cbb, size_t cap) TAZULC_EXPORT(CBB_init);`.
// The asm label fixes the symbol to the unmangled, prefixed C name.
#define TAZULC_EXPORT(name) __asm__(TAZULC_SYMBOL_PREFIX #name)

namespace tazu_lc {

// Generic tri-state of the library's C style interface.
inline constexpr int kOk = 1;
inline constexpr int kFail = 0;

}  // namespace tazu_lc
