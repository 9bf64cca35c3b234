// The scan at the heart of the tokenizer: from a position inside a JSON string, find the
// next byte that ends a run of plain text (a quote, a backslash or a control byte below
// 0x20), and tell whether the bytes passed over hold any non-ASCII byte (which then needs
// a UTF-8 check).
//
// Three kernels give identical results: a portable one eight bytes a step, SSE2 sixteen
// bytes a step (every x86-64 processor has it) and AVX2 thirty-two bytes a step. The
// tokenizer calls `scan_string`, which uses the kernel chosen from the processor once at
// start-up; tests may pin another with `set_string_scan_kernel`.
#pragma once

#include <cstddef>

namespace tazu_vorlin_json::deserialize::detail {

// Returns the position of the first stop byte in [i, n), or n. Sets `non_ascii` when a byte
// in [i, result) has its high bit set; never clears it.
using StringScan = std::size_t (*)(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii);

std::size_t scan_string_portable(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii);
std::size_t scan_string_sse2(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii);
std::size_t scan_string_avx2(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii);

enum class StringScanKernel { Portable, Sse2, Avx2 };

// The best kernel this processor runs.
StringScanKernel best_string_scan_kernel();
// True when this processor can run `kernel`.
bool can_run(StringScanKernel kernel);
// Pins the kernel `scan_string` uses (tests only; not thread-safe against running scans).
void set_string_scan_kernel(StringScanKernel kernel);
const char* name(StringScanKernel kernel);

extern StringScan g_string_scan;

inline std::size_t scan_string(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii) {
  return g_string_scan(p, i, n, non_ascii);
}

}  // namespace tazu_vorlin_json::deserialize::detail
