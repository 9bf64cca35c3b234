// Helpers shared by the library's own sources (not installed for callers).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tazu_lc/base.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

[[noreturn]] void tazulc_assert_failed(const char* condition, const char* file, int line,
                                       const char* function) TAZULC_EXPORT(tazulc_assert_failed);

}  // namespace tazu_lc

// Internal invariants: always checked (also in release builds), since a broken one
// means a wrong call inside the library and continuing could leak or corrupt secrets.
#define TAZULC_ASSERT(cond)      \
  ((cond) ? static_cast<void>(0) \
          : ::tazu_lc::tazulc_assert_failed(#cond, __FILE__, __LINE__, __func__))

// The same with the failure named by the text callers know the condition by (the library's
// C names of its constants and arguments, where the code spells them otherwise).
#define TAZULC_ASSERT_TEXT(cond, text) \
  ((cond) ? static_cast<void>(0)       \
          : ::tazu_lc::tazulc_assert_failed(text, __FILE__, __LINE__, __func__))

// Invariants that read values computed from secrets (carries, comparisons of secret
// words): checked in debug builds only, so that a release build takes no branch on a
// secret. The condition must not do work the code relies on.
#ifdef NDEBUG
#define TAZULC_DEBUG_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#else
#define TAZULC_DEBUG_ASSERT(cond) TAZULC_ASSERT(cond)
#endif

// Values computed from secrets that are public by construction (a signature, the outcome
// of a check whose answer every valid input shares, a length the caller learns anyway):
// the constant-time checks, which run under valgrind's memcheck, see them as public from
// here on. Outside valgrind this costs a few instructions.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TAZULC_DECLASSIFY(ptr, len) static_cast<void>(VALGRIND_MAKE_MEM_DEFINED(ptr, len))
#else
#define TAZULC_DECLASSIFY(ptr, len) (static_cast<void>(ptr), static_cast<void>(len))
#endif

#define OPENSSL_PUT_ERROR(library, reason) TAZULC_PUT_ERROR(library, reason)

namespace tazu_lc {

template <class T>
T constant_time_declassify(T v) {
  TAZULC_DECLASSIFY(&v, sizeof(v));
  return v;
}

// Overwrites an object holding secrets before it goes out of scope.
template <class T>
void wipe(T& v) {
  OPENSSL_cleanse(&v, sizeof(v));
}

// [a, a + a_len) and [b, b + b_len) overlap when each begins before the other ends.
inline bool buffers_alias(const void* a, size_t a_len, const void* b, size_t b_len) {
  const auto a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

// memcpy/memset/memmove that accept a zero length with null pointers.
inline void* OPENSSL_memcpy(void* dst, const void* src, size_t n) {
  return n == 0 ? dst : std::memcpy(dst, src, n);
}
inline void* OPENSSL_memmove(void* dst, const void* src, size_t n) {
  return n == 0 ? dst : std::memmove(dst, src, n);
}
inline void* OPENSSL_memset(void* dst, int c, size_t n) {
  return n == 0 ? dst : std::memset(dst, c, n);
}

inline uint32_t CRYPTO_load_u32_be(const void* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return __builtin_bswap32(v);
}
inline void CRYPTO_store_u32_be(void* out, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(out, &v, 4);
}
inline uint64_t CRYPTO_load_u64_be(const void* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  return __builtin_bswap64(v);
}
inline void CRYPTO_store_u64_be(void* out, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(out, &v, 8);
}
inline uint32_t CRYPTO_load_u32_le(const void* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}
inline void CRYPTO_store_u32_le(void* out, uint32_t v) { std::memcpy(out, &v, 4); }
inline uint64_t CRYPTO_load_u64_le(const void* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  return v;
}
inline void CRYPTO_store_u64_le(void* out, uint64_t v) { std::memcpy(out, &v, 8); }

inline uint32_t CRYPTO_rotl_u32(uint32_t v, int s) {
  return (v << (s & 31)) | (v >> ((32 - s) & 31));
}
inline uint32_t CRYPTO_rotr_u32(uint32_t v, int s) {
  return (v >> (s & 31)) | (v << ((32 - s) & 31));
}
inline uint64_t CRYPTO_rotl_u64(uint64_t v, int s) {
  return (v << (s & 63)) | (v >> ((64 - s) & 63));
}
inline uint64_t CRYPTO_rotr_u64(uint64_t v, int s) {
  return (v >> (s & 63)) | (v << ((64 - s) & 63));
}

}  // namespace tazu_lc
