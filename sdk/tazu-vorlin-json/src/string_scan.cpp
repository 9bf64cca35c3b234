#include "string_scan.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tazu_vorlin_json::deserialize::detail {

namespace {

// True when any of the eight bytes is a control byte, a quote or a backslash.
inline bool has_stop(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

inline bool is_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

std::size_t scan_string_portable(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii) {
  std::uint64_t seen = 0;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (has_stop(w)) break;
    seen |= w;
    i += 8;
  }
  while (i < n && !is_stop(p[i])) seen |= p[i++];
  if ((seen & 0x8080808080808080ull) != 0) non_ascii = true;
  return i;
}

#if defined(__x86_64__)

std::size_t scan_string_sse2(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  __m128i seen = _mm_setzero_si128();
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // x <= 0x1F (unsigned) exactly when max(x, 0x1F) is 0x1F.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(x, control_max), control_max));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      // Only the bytes before the stop count as passed over.
      if ((static_cast<unsigned>(_mm_movemask_epi8(x)) & ((1u << at) - 1)) != 0) non_ascii = true;
      if (_mm_movemask_epi8(seen) != 0) non_ascii = true;
      return i + at;
    }
    seen = _mm_or_si128(seen, x);
    i += 16;
  }
  if (_mm_movemask_epi8(seen) != 0) non_ascii = true;
  return scan_string_portable(p, i, n, non_ascii);
}

__attribute__((target("avx2,bmi"))) std::size_t scan_string_avx2(const unsigned char* p, std::size_t i,
                                                                  std::size_t n, bool& non_ascii) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1F);
  __m256i seen = _mm256_setzero_si256();
  while (i + 32 <= n) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i stop =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash)),
                        _mm256_cmpeq_epi8(_mm256_max_epu8(x, control_max), control_max));
    const std::uint32_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(stop));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(_tzcnt_u32(mask));
      const std::uint32_t before = at == 0 ? 0 : (0xFFFFFFFFu >> (32 - at));
      if ((static_cast<std::uint32_t>(_mm256_movemask_epi8(x)) & before) != 0) non_ascii = true;
      if (_mm256_movemask_epi8(seen) != 0) non_ascii = true;
      return i + at;
    }
    seen = _mm256_or_si256(seen, x);
    i += 32;
  }
  if (_mm256_movemask_epi8(seen) != 0) non_ascii = true;
  // The last few bytes sixteen at a time, then eight.
  return scan_string_sse2(p, i, n, non_ascii);
}

bool can_run(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Portable:
    case StringScanKernel::Sse2:
      return true;
    case StringScanKernel::Avx2:
      // The kernel is chosen during static initialisation, possibly before the compiler's
      // own constructor has read the processor's features.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  }
  return false;
}

#else

std::size_t scan_string_sse2(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii) {
  return scan_string_portable(p, i, n, non_ascii);
}
std::size_t scan_string_avx2(const unsigned char* p, std::size_t i, std::size_t n, bool& non_ascii) {
  return scan_string_portable(p, i, n, non_ascii);
}
bool can_run(StringScanKernel kernel) { return kernel == StringScanKernel::Portable; }

#endif

StringScanKernel best_string_scan_kernel() {
  if (can_run(StringScanKernel::Avx2)) return StringScanKernel::Avx2;
  if (can_run(StringScanKernel::Sse2)) return StringScanKernel::Sse2;
  return StringScanKernel::Portable;
}

namespace {

StringScan kernel_function(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Avx2: return scan_string_avx2;
    case StringScanKernel::Sse2: return scan_string_sse2;
    case StringScanKernel::Portable: break;
  }
  return scan_string_portable;
}

}  // namespace

StringScan g_string_scan = kernel_function(best_string_scan_kernel());

void set_string_scan_kernel(StringScanKernel kernel) { g_string_scan = kernel_function(kernel); }

const char* name(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Avx2: return "avx2";
    case StringScanKernel::Sse2: return "sse2";
    case StringScanKernel::Portable: break;
  }
  return "portable";
}

}  // namespace tazu_vorlin_json::deserialize::detail
