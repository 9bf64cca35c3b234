// Shared by the constant-time checks that run under valgrind's memcheck: secret inputs are
// marked undefined, so a branch or memory address that depends on them is reported;
// results are marked defined again before they are compared. Outside valgrind the marks
// do nothing.
#pragma once

#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ct_marks {

template <class T>
void secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof(v));
}
template <class T>
void declassify(T& v) {
  VALGRIND_MAKE_MEM_DEFINED(&v, sizeof(v));
}
inline void secret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
inline void declassify(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Results that differed; the check exits non-zero when there are any.
inline int failures = 0;

template <class T>
void expect_same(const char* what, const T& got, const T& want) {
  if (std::memcmp(&got, &want, sizeof(T)) != 0) {
    std::fprintf(stderr, "constant_time_check: %s gives a different result with marked inputs\n",
                 what);
    failures++;
  }
}

// Deterministic filler words.
inline void fill(uint64_t* w, size_t n, uint64_t seed) {
  for (size_t i = 0; i < n; i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    w[i] = seed ^ (seed >> 29);
  }
}

}  // namespace ct_marks
